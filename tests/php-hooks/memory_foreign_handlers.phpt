--TEST--
Memory tracking over another extension's heap handlers: every call still reaches them, and they are back on the heap when tracking ends
--ENV--
ZORVANTA_CALLTREE_THRESHOLD_US=0
--FILE--
<?php
require __DIR__ . '/../php/include/memory.inc';
// 40 + 39 characters concatenated ask for 104 bytes.
function f($a, $b) { $s = $a . $b; return $s[0]; }
$a = str_repeat('x', 40); $b = str_repeat('x', 39);
$base = zorvanta_test_heap_handlers();   // "engine", or "other" under USE_ZEND_ALLOC=0

zorvanta_test_foreign_handlers(true);
zorvanta_enable('m', 10);
echo "while tracking: ", zorvanta_test_heap_handlers(), "\n";
$calls = zorvanta_test_foreign_calls();
f($a, $b);
echo "the other handlers still serve: ", zorvanta_test_foreign_calls() > $calls ? "yes" : "no", "\n";
zorvanta_disable('m');
echo "after tracking: ", zorvanta_test_heap_handlers(), "\n";
zv_print_mem(zv_doc(), 'm', ['f']);
$calls = zorvanta_test_foreign_calls();
f($a, $b);
echo "still served: ", zorvanta_test_foreign_calls() > $calls ? "yes" : "no", "\n";
zorvanta_test_foreign_handlers(false);
echo "after both: ", zorvanta_test_heap_handlers() === $base ? "as before" : zorvanta_test_heap_handlers(), "\n";

// The other extension installs its handlers over ours while tracking runs:
// the removal leaves them (they still call ours, which only pass calls on),
// and nothing is charged any more.
zorvanta_reset();
zorvanta_enable('n', 10);
zorvanta_test_foreign_handlers(true);
f($a, $b);
zorvanta_disable('n');
echo "theirs on top: ", zorvanta_test_heap_handlers(), "\n";
f($a, $b);
zv_print_mem(zv_doc(), 'n', ['f']);
zorvanta_test_foreign_handlers(false);   // ours come back on top: reset takes them off
echo "theirs removed: ", zorvanta_test_heap_handlers(), "\n";
zorvanta_reset();
echo "after reset: ", zorvanta_test_heap_handlers() === $base ? "as before" : zorvanta_test_heap_handlers(), "\n";
zorvanta_enable('o', 10);
f($a, $b);
zorvanta_disable('o');
zv_print_mem(zv_doc(), 'o', ['f']);
echo "at the end: ", zorvanta_test_heap_handlers() === $base ? "as before" : zorvanta_test_heap_handlers(), "\n";

// The other extension takes its handlers off while ours sit over them, by
// putting back what it found: ours are out of the heap's calls too. The
// next memory span puts them on again and charges, also after a reset.
for ($round = 1; $round <= 2; $round++) {
    zorvanta_reset();
    zorvanta_test_foreign_handlers(true);
    zorvanta_enable('p', 10);
    zorvanta_test_foreign_handlers(false);
    echo "ours taken off with theirs: ", zorvanta_test_heap_handlers() === $base ? "yes" : zorvanta_test_heap_handlers(), "\n";
    zorvanta_disable('p');
    if ($round === 2) zorvanta_reset();
    zorvanta_enable('q', 10);
    echo "next memory span: ", zorvanta_test_heap_handlers(), "\n";
    f($a, $b);
    zorvanta_disable('q');
    zv_print_mem(zv_doc(), 'q', ['f']);
    echo "after it: ", zorvanta_test_heap_handlers() === $base ? "as before" : zorvanta_test_heap_handlers(), "\n";
}
?>
--EXPECT--
while tracking: tracking
the other handlers still serve: yes
after tracking: foreign
f: alloc=104 freed=104 net=0 peak=104 count=1
still served: yes
after both: as before
theirs on top: foreign
f: alloc=104 freed=104 net=0 peak=104 count=1
theirs removed: tracking
after reset: as before
f: alloc=104 freed=104 net=0 peak=104 count=1
at the end: as before
ours taken off with theirs: yes
next memory span: tracking
f: alloc=104 freed=104 net=0 peak=104 count=1
after it: as before
ours taken off with theirs: yes
next memory span: tracking
f: alloc=104 freed=104 net=0 peak=104 count=1
after it: as before
