--TEST--
Two memory spans at once, a span without MEMORY, and a draining memory span
--ENV--
ZORVANTA_CALLTREE_THRESHOLD_US=0
--FILE--
<?php
require __DIR__ . '/../include/memory.inc';
// Each concatenation of 40 + 39 characters asks for 104 bytes.
function both($a, $b) { zorvanta_enable('b', 8); $s = $a . $b; inner($a, $b); zorvanta_disable('b'); return $s[0]; }
function inner($a, $b) { $t = $a . $b; return $t[0]; }
$a = str_repeat('x', 40); $b = str_repeat('x', 39);

zorvanta_enable('a', 10);
zorvanta_enable('w', 2);
both($a, $b);   // "b" has no frame for both(): its own string goes to "a" alone
zorvanta_disable('w');
zorvanta_disable('a');
$doc = zv_doc();
echo "a:\n"; zv_print_mem($doc, 'a', ['both', 'both>inner']);
echo "b:\n"; zv_print_mem($doc, 'b', ['inner']);
echo "w:\n"; zv_print_mem($doc, 'w', ['both', 'both>inner']);

// Disabled inside a call: the span drains and still takes that call's
// memory; with no active span left nothing is applied at the call's end, the
// export applies it.
zorvanta_reset();
function drain($a, $b) { zorvanta_disable('d'); $s = $a . $b; $GLOBALS['kept'] = $s; unset($s); return 1; }
zorvanta_enable('d', 10);
drain($a, $b);
echo "draining finished: ", zorvanta_get_flags(), "\n";
unset($kept);   // tracking is off again: not charged
zv_print_mem(zv_doc(), 'd', ['drain']);

// Enabled again while draining: the span counts once, and the frame that
// stayed open keeps taking its memory.
zorvanta_reset();
function reenable($a, $b) { zorvanta_disable('e'); zorvanta_enable('e', 10); $s = $a . $b; return $s[0]; }
zorvanta_enable('e', 10);
reenable($a, $b);
zorvanta_disable('e');
zv_print_mem(zv_doc(), 'e', ['reenable']);
?>
--EXPECT--
a:
both: alloc=104 freed=104 net=0 peak=104 count=1
both>inner: alloc=104 freed=104 net=0 peak=104 count=1
b:
inner: alloc=104 freed=104 net=0 peak=104 count=1
w:
both: alloc=0 freed=0 net=0 peak=0 count=0
both>inner: alloc=0 freed=0 net=0 peak=0 count=0
draining finished: 10
drain: alloc=104 freed=0 net=104 peak=104 count=1
reenable: alloc=104 freed=104 net=0 peak=104 count=1
