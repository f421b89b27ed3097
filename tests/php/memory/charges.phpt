--TEST--
Memory figures go to the allocating call, also for a free made later in another call; reallocations in place and moved
--ENV--
ZORVANTA_CALLTREE_THRESHOLD_US=0
--FILE--
<?php
require __DIR__ . '/../include/memory.inc';
// A string made by concatenation asks for its 24-byte header, the text and a
// NUL, rounded up to 8 bytes: 40 + 39 characters ask for 104 bytes. Appending
// to it reallocates; the appended form asks for 32 bytes plus the length.
function keep($a, $b) { $GLOBALS['kept'] = $a . $b; }
function drop() { unset($GLOBALS['kept']); }
function alloc_and_free($a, $b) { $s = $a . $b; unset($s); return 1; }
// 104 -> 112 bytes: the same size class, the block stays where it is.
function grow_in_place($a, $b) { $s = $a . $b; $s .= 'y'; return $s[0]; }
// 104 -> 311 bytes: another size class, the block moves.
function grow_moved($a, $b, $c) { $s = $a . $b; $s .= $c; return $s[0]; }
function early() { unset($GLOBALS['early']); }
function outer($a, $b) { $s = $a . $b; inner($a, $b); return $s[0]; }
// Two concatenations: 104 bytes, then 32 + 119.
function inner($a, $b) { $t = $a . $b . $a; return $t[0]; }

$a = str_repeat('x', 40); $b = str_repeat('x', 39); $c = str_repeat('x', 200);
$early = $a . $b;   // allocated before tracking began: its free changes nothing

zorvanta_enable('m', 10);
keep($a, $b);
echo "before the free:\n";
zv_print_mem(zv_doc(), 'm', ['keep']);
drop();
alloc_and_free($a, $b);
grow_in_place($a, $b);
grow_moved($a, $b, $c);
early();
outer($a, $b);
zorvanta_disable('m');
echo "after:\n";
zv_print_mem(zv_doc(), 'm', ['keep', 'drop', 'alloc_and_free', 'grow_in_place', 'grow_moved', 'early',
                             'outer', 'outer>inner']);

// Without MEMORY no figure is taken.
zorvanta_reset();
zorvanta_enable('plain', 2);
keep($a, $b);
zorvanta_disable('plain');
zv_print_mem(zv_doc(), 'plain', ['keep']);
?>
--EXPECT--
before the free:
keep: alloc=104 freed=0 net=104 peak=104 count=1
after:
keep: alloc=104 freed=104 net=0 peak=104 count=1
drop: alloc=0 freed=0 net=0 peak=0 count=0
alloc_and_free: alloc=104 freed=104 net=0 peak=104 count=1
grow_in_place: alloc=216 freed=216 net=0 peak=216 count=2
grow_moved: alloc=415 freed=415 net=0 peak=415 count=2
early: alloc=0 freed=0 net=0 peak=0 count=0
outer: alloc=104 freed=104 net=0 peak=104 count=1
outer>inner: alloc=255 freed=255 net=0 peak=255 count=2
keep: alloc=0 freed=0 net=0 peak=0 count=0
