--TEST--
A heap that already has custom handlers (USE_ZEND_ALLOC=0): the handlers found there serve every call and are back after tracking, so figures are still taken
--ENV--
ZORVANTA_CALLTREE_THRESHOLD_US=0
USE_ZEND_ALLOC=0
--FILE--
<?php
require __DIR__ . '/../include/memory.inc';
// 40 + 39 characters concatenated ask for 104 bytes; appending one more
// reallocates to 112.
function keep($a, $b) { $GLOBALS['kept'] = $a . $b; }
function drop() { unset($GLOBALS['kept']); }
function grow($a, $b) { $s = $a . $b; $s .= 'y'; return $s[0]; }
$a = str_repeat('x', 40); $b = str_repeat('x', 39);
for ($round = 1; $round <= 2; $round++) {   // tracking on, off and on again
    zorvanta_enable('m', 10);
    keep($a, $b);
    drop();
    grow($a, $b);
    zorvanta_disable('m');
    zv_print_mem(zv_doc(), 'm', ['keep', 'grow']);
    zorvanta_reset();
    $after = $a . $b;      // the system allocator again
    unset($after);
}
echo "done\n";
?>
--EXPECT--
keep: alloc=104 freed=104 net=0 peak=104 count=1
grow: alloc=216 freed=216 net=0 peak=216 count=2
keep: alloc=104 freed=104 net=0 peak=104 count=1
grow: alloc=216 freed=216 net=0 peak=216 count=2
done
