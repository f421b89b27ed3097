--TEST--
Short runs with the process list exit cleanly 1000 times; FPM-style request loops in forked workers
--SKIPIF--
<?php
if (!function_exists('pcntl_fork')) die('skip pcntl missing');
// A thousand processes under valgrind would take far too long.
if (getenv('USE_ZEND_ALLOC') === '0') die('skip too many processes for valgrind');
?>
--FILE--
<?php
require __DIR__ . '/threads.inc';
$php = getenv('ZORVANTA_PHP') ?: PHP_BINARY;
$module = getenv('ZORVANTA_MODULE');

// 1000 short runs, 8 at a time; each ends at a different moment of the
// monitor's start-up (samplers starting, the process list being read, the
// host information being collected).
$base = escapeshellarg($php) . ' -n -d ' . escapeshellarg("extension=$module") . ' -r ';
$running = [];
$bad = [];
$done = 0;
for ($i = 0; $i < 1000 || $running; ) {
    while ($i < 1000 && count($running) < 8) {
        $code = 'zorvanta_enable("x", ZORVANTA_FLAG_PROCESS_LIST); usleep(' . (($i * 397) % 4000) . ');';
        if ($i % 5 === 0) $code .= ' zorvanta_get_data();';
        $p = proc_open($base . escapeshellarg($code), [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
        $running[] = [$p, $pipes, $i++];
    }
    foreach ($running as $k => [$p, $pipes, $n]) {
        // The first status that finds the child ended holds its exit code.
        $st = proc_get_status($p);
        if ($st['running']) continue;
        $out = stream_get_contents($pipes[1]) . stream_get_contents($pipes[2]);
        fclose($pipes[1]);
        fclose($pipes[2]);
        proc_close($p);
        $rc = $st['signaled'] ? 128 + $st['termsig'] : $st['exitcode'];
        if ($rc !== 0 || $out !== '') $bad[] = "run $n: rc=$rc out=$out";
        unset($running[$k]);
        $done++;
    }
    usleep(500);
}
echo "$done runs, ", count($bad), " bad\n";
foreach (array_slice($bad, 0, 5) as $line) echo $line, "\n";

// A master that started the monitor forks workers; each serves requests
// (span, work, document, reset) in a loop, as a pool worker does.
$pids = [];
for ($w = 0; $w < 4; $w++) {
    $pid = pcntl_fork();
    if ($pid === 0) {
        $with_p = 0;
        $requests = 20 + 5 * $w;
        for ($r = 0; $r < $requests; $r++) {
            zorvanta_enable("request", 0);
            usleep(30000);
            $doc = zorvanta_get_data();
            if ($doc === '') exit(2);
            zorvanta_disable("request");
            zorvanta_reset();
        }
        // The last request's document carries the worker's process list.
        zorvanta_enable("last", ZORVANTA_FLAG_PROCESS_LIST);
        require __DIR__ . '/../include/doc.inc';
        $ok = false;
        for ($t = 0; $t < 100 && !$ok; $t++) {
            $d = zv_doc();
            $ok = isset($d['p']) && isset($d['s']);
            if (!$ok) usleep(50000);
        }
        exit($ok ? 0 : 3);
    }
    $pids[] = $pid;
}
echo implode(' ', zv_wait_children($pids, 60)), "\n";
?>
--EXPECT--
1000 runs, 0 bad
0 0 0 0
