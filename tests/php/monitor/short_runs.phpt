--TEST--
Short runs that end while the monitor threads are still starting exit cleanly
--FILE--
<?php
$php = getenv('ZORVANTA_PHP') ?: PHP_BINARY;
$module = getenv('ZORVANTA_MODULE');
if (!$module) { echo "ZORVANTA_MODULE not set\n"; exit; }
$scripts = [
    '',
    'exit(0);',
    'zorvanta_enable("x");',
    'zorvanta_enable("x"); zorvanta_disable("x");',
    'zorvanta_enable("x"); echo strlen(zorvanta_get_data()) > 0 ? "" : "empty";',
    'zorvanta_enable("x", ZORVANTA_FLAG_PROCESS_LIST); exit(3);',
];
$bad = [];
for ($round = 0; $round < 5; $round++) {
    foreach ($scripts as $k => $code) {
        $cmd = escapeshellarg($php) . ' -n -d ' . escapeshellarg("extension=$module") . ' -r ' . escapeshellarg($code);
        $p = proc_open($cmd, [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
        $out = stream_get_contents($pipes[1]);
        $err = stream_get_contents($pipes[2]);
        fclose($pipes[1]);
        fclose($pipes[2]);
        $rc = proc_close($p);
        $want = str_contains($code, 'exit(3)') ? 3 : 0;
        if ($rc !== $want || $out !== '' || $err !== '') $bad[] = "$k: rc=$rc out=$out err=$err";
    }
}
echo $bad ? implode("\n", $bad) : "all clean", "\n";
?>
--EXPECT--
all clean
