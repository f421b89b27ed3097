--TEST--
At most 500000 live blocks are tracked: beyond that allocations are neither kept nor charged, and tracking resumes once blocks are freed
--ENV--
ZORVANTA_CALLTREE_THRESHOLD_US=0
--INI--
memory_limit=512M
--FILE--
<?php
require __DIR__ . '/../include/memory.inc';
// 600000 strings of 104 bytes each, plus the array's growing data block.
function hold($n, $a, $b) { $objs = []; for ($i = 0; $i < $n; $i++) { $objs[] = $a . $b; } $GLOBALS['objs'] = $objs; }
function when_full($a, $b) { $GLOBALS['late'] = $a . $b; }
function release() { unset($GLOBALS['objs'], $GLOBALS['late']); }
function again($a, $b) { $s = $a . $b; return $s[0]; }
$a = str_repeat('x', 40); $b = str_repeat('x', 39);

zorvanta_enable('m', 10);
hold(600000, $a, $b);
when_full($a, $b);
release();
again($a, $b);
zorvanta_disable('m');
$doc = zv_doc();
$hold = zv_node($doc, 'm', 'hold');
// The count includes the array's reallocations (a free and an allocation each).
echo "hold: ", $hold['alloc_count'] <= 500040 && $hold['alloc_count'] > 490000 ? "capped" : "count {$hold['alloc_count']}",
     ", net ", $hold['net_bytes'], ", all freed ", $hold['freed_bytes'] === $hold['alloc_bytes'] ? "yes" : "no", "\n";
zv_print_mem($doc, 'm', ['when_full', 'release', 'again']);
?>
--EXPECT--
hold: capped, net 0, all freed yes
when_full: alloc=0 freed=0 net=0 peak=0 count=0
release: alloc=0 freed=0 net=0 peak=0 count=0
again: alloc=104 freed=104 net=0 peak=104 count=1
