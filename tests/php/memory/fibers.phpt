--TEST--
Memory in fibers: charged to the fiber's own frames, never to the main stack's open frame
--ENV--
ZORVANTA_CALLTREE_THRESHOLD_US=0
--FILE--
<?php
require __DIR__ . '/../include/memory.inc';
// Each concatenation of 40 + 39 characters asks for 104 bytes.
$a = str_repeat('x', 40); $b = str_repeat('x', 39);
function in_fiber($a, $b) { $t = $a . $b; return $t[0]; }

// A fiber started by an open call of the main stack: the fiber's frames take
// their own memory (their paths start at the fiber's first frame).
function main_side($fiber, $a, $b) {
    $fiber->start($a, $b);
    $s = $a . $b;          // main_side's own, after the fiber suspended
    $fiber->resume();
    return $s[0];
}
$fiber = new Fiber(function ($a, $b) {
    in_fiber($a, $b);
    Fiber::suspend();
    in_fiber($a, $b);
});
zorvanta_enable('m', 10);
main_side($fiber, $a, $b);
zorvanta_disable('m');
zv_print_mem(zv_doc(), 'm', ['main_side', '{closure}', '{closure}>in_fiber']);

// A fiber whose frames all began before the span: after a call ends inside
// it, the span has no frame on that fiber, and its memory is charged to no
// one, though main_side2() is open on the main stack.
zorvanta_reset();
$late = new Fiber(function ($a, $b) {
    Fiber::suspend();
    abs(1);                 // its end moves the targets onto this fiber
    $GLOBALS['kept'] = $a . $b;
    Fiber::suspend();
});
$late->start($a, $b);
function main_side2($fiber) { $fiber->resume(); return 1; }
zorvanta_enable('m', 10);
main_side2($late);
zorvanta_disable('m');
$doc = zv_doc();
zv_print_mem($doc, 'm', ['main_side2', 'main_side2>Fiber::resume', 'abs']);
?>
--EXPECT--
main_side: alloc=104 freed=104 net=0 peak=104 count=1
{closure}: alloc=0 freed=0 net=0 peak=0 count=0
{closure}>in_fiber: alloc=208 freed=208 net=0 peak=104 count=2
main_side2: alloc=0 freed=0 net=0 peak=0 count=0
main_side2>Fiber::resume: alloc=0 freed=0 net=0 peak=0 count=0
abs: alloc=0 freed=0 net=0 peak=0 count=0
