--TEST--
Many forks in a row while a window is open, with and without exec, while the samplers run
--SKIPIF--
<?php if (!function_exists('pcntl_fork')) die('skip pcntl missing'); ?>
--FILE--
<?php
require __DIR__ . '/threads.inc';

zorvanta_enable("a");
$pids = [];
for ($i = 0; $i < 40; $i++) {
    usleep(500 * ($i % 7));
    $pid = pcntl_fork();
    if ($pid === 0) {
        switch ($i % 4) {
            case 0: exit(0);                        // shutdown with the window open
            case 1: zorvanta_get_data(); zorvanta_disable("a"); exit(0);
            case 2: zorvanta_reset(); zorvanta_enable("b"); zorvanta_get_data(); exit(0);
            case 3: pcntl_alarm(1); sleep(10);      // killed by SIGALRM: no shutdown at all
        }
    }
    $pids[] = $pid;
}
$codes = zv_wait_children($pids);
$hung = count(array_filter($codes, fn ($c) => $c === -1));
$failed = count(array_filter($codes, fn ($c) => $c !== 0 && $c !== 128 + SIGALRM));
echo count($codes), " children, $hung hung, $failed failed\n";

// Children that exec at once (the fork handler runs before the exec).
for ($i = 0; $i < 10; $i++) {
    $out[] = trim((string)shell_exec('echo ok'));
}
echo implode(',', array_unique($out)), "\n";
echo zv_retention_threads(1), "\n";
zorvanta_disable("a");
echo strlen(zorvanta_get_data()) > 0 ? "document\n" : "no document\n";
?>
--EXPECT--
40 children, 0 hung, 0 failed
ok
1
document
