<?php
// Calls inside several fibers that switch often, and the same calls on the
// main stack, for the fiber row of the floor benchmark:
//   php fibers.php fiber|main CALLS [FIBERS] [BURST]
// fiber: FIBERS fibers, resumed in turn, each calling leaf() BURST times
// between two suspends; main: the same bursts of leaf() calls, one function
// call per burst in place of the switch. CALLS leaf() calls in all.
function leaf($x) { return $x + 1; }
function burst($acc, $n) {
    for ($i = 0; $i < $n; $i++) $acc = leaf($acc);
    return $acc;
}

$mode = $argv[1] ?? 'fiber';
$calls = (int)($argv[2] ?? 2000000);
$count = (int)($argv[3] ?? 8);
$size = (int)($argv[4] ?? 16);
$rounds = intdiv($calls, $count * $size);
$acc = 0;
if ($mode === 'fiber') {
    $fibers = [];
    for ($f = 0; $f < $count; $f++) {
        $fibers[] = new Fiber(function () use ($size, $rounds, &$acc) {
            for ($r = 0; $r < $rounds; $r++) {
                for ($i = 0; $i < $size; $i++) $acc = leaf($acc);
                Fiber::suspend();
            }
        });
    }
    foreach ($fibers as $fiber) $fiber->start();
    while (!$fibers[0]->isTerminated()) {
        foreach ($fibers as $fiber) $fiber->resume();
    }
} else {
    for ($r = 0; $r < $rounds; $r++) {
        for ($f = 0; $f < $count; $f++) $acc = burst($acc, $size);
    }
}
echo $acc, "\n";
