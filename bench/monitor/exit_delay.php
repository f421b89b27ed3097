<?php
// Time from the last statement of a short script to the exit of its
// process, as the parent sees it: the child prints hrtime() (the monotonic
// clock) as its last act; the parent reads the clock once the child has
// been reaped. The commands (separated by "--") run in turns, so that the
// machine's load changes touch them alike. Prints, per command, the median
// and the 90th percentile in ms.
//   php exit_delay.php RUNS CMD1-ARGS... -- CMD2-ARGS...
$runs = (int)$argv[1];
$cmds = [[]];
foreach (array_slice($argv, 2) as $a) {
    if ($a === '--') { $cmds[] = []; continue; }
    $cmds[count($cmds) - 1][] = escapeshellarg($a);
}
$d = array_fill(0, count($cmds), []);
for ($i = 0; $i < $runs; $i++) {
    foreach ($cmds as $k => $c) {
        $p = proc_open(implode(' ', $c), [1 => ['pipe', 'w']], $pipes);
        $out = stream_get_contents($pipes[1]);
        fclose($pipes[1]);
        $rc = proc_close($p);
        $end = hrtime(true);
        if ($rc !== 0 || !preg_match('/^[0-9]+$/', $out)) { fwrite(STDERR, "run $i of command $k failed: rc=$rc\n"); exit(1); }
        $d[$k][] = ($end - (int)$out) / 1e6;
    }
}
foreach ($d as $v) {
    sort($v);
    printf("%.3f %.3f\n", $v[intdiv($runs, 2)], $v[intdiv($runs * 9, 10)]);
}
