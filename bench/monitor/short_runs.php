<?php
// Many short runs of a few commands, in turns (run i of every command before
// run i+1 of any), so that changes of the machine's load touch them alike.
// Each run is started without a shell and timed from start to reaped exit.
// Prints per command: its name, mean and median in ms, and the total in s.
//   php short_runs.php RUNS NAME1 CMD1-ARGS... -- NAME2 CMD2-ARGS... ...
$runs = (int)$argv[1];
$cmds = [[]];
foreach (array_slice($argv, 2) as $a) {
    if ($a === '--') { $cmds[] = []; continue; }
    $cmds[count($cmds) - 1][] = $a;
}
$names = array_map(fn ($c) => array_shift($c), $cmds);
$cmds = array_map(fn ($c) => array_slice($c, 1), $cmds);
$t = array_fill(0, count($cmds), []);
$null = [0 => ['file', '/dev/null', 'r'], 1 => ['file', '/dev/null', 'w'], 2 => ['file', '/dev/null', 'w']];
for ($i = 0; $i < $runs; $i++) {
    foreach ($cmds as $k => $c) {
        $t0 = hrtime(true);
        $p = proc_open($c, $null, $pipes);
        $rc = proc_close($p);
        $t[$k][] = (hrtime(true) - $t0) / 1e6;
        if ($rc !== 0) { fwrite(STDERR, "run $i of {$names[$k]} failed: rc=$rc\n"); exit(1); }
    }
}
foreach ($t as $k => $v) {
    sort($v);
    printf("%s %.3f %.3f %.2f\n", $names[$k], array_sum($v) / $runs, $v[intdiv($runs, 2)], array_sum($v) / 1e3);
}
