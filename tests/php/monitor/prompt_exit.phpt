--TEST--
A short script with an open span exits promptly after its last statement
--SKIPIF--
<?php
// Under valgrind the engine's own shutdown takes far longer than the bound.
if (getenv('USE_ZEND_ALLOC') === '0') die('skip timing-based, not under valgrind');
?>
--FILE--
<?php
$php = getenv('ZORVANTA_PHP') ?: PHP_BINARY;
$module = getenv('ZORVANTA_MODULE');
// The child prints the monotonic time of its last statement; the parent
// notes when the child has exited. The bound is generous (the monitor's
// pauses are 30 and 500 ms; a stop that waited for them would show).
$code = 'zorvanta_enable("x", ZORVANTA_FLAG_PROCESS_LIST); usleep(30000); echo hrtime(true);';
$delays = [];
for ($i = 0; $i < 9; $i++) {
    $cmd = escapeshellarg($php) . ' -n -d ' . escapeshellarg("extension=$module") . ' -r ' . escapeshellarg($code);
    $p = proc_open($cmd, [1 => ['pipe', 'w']], $pipes);
    $out = stream_get_contents($pipes[1]);
    fclose($pipes[1]);
    $rc = proc_close($p);
    $end = hrtime(true);
    if ($rc !== 0 || !preg_match("/^[0-9]+$/", $out)) { echo "run $i: rc=$rc out=$out\n"; continue; }
    $delays[] = ($end - (int)$out) / 1e6;
}
sort($delays);
$median = $delays[intdiv(count($delays), 2)] ?? INF;
echo $median < 200 ? "prompt" : "slow: median " . round($median, 1) . " ms", "\n";
?>
--EXPECT--
prompt
