--TEST--
ZORVANTA_CALLTREE_THRESHOLD_US: parsing and pruning (each value in its own process)
--SKIPIF--
<?php
// Under valgrind (which runs child processes too) a call that does nothing
// takes too close to the default threshold to tell them apart.
if (getenv('USE_ZEND_ALLOC') === '0') die('skip timing-based, not under valgrind');
?>
--FILE--
<?php
$script = <<<'PHP'
<?php
require getenv('ZV_INCLUDE');
// Durations no loaded machine confuses: fast() takes well under 1 µs, slow()
// 100 ms; every threshold below is at least a factor of 100 away from both
// (the default 100 µs, 1000 µs, 10^9 µs). The exact boundaries are unit tests
// of the builder.
function fast() {}
function slow() { usleep(100000); }
zorvanta_enable("s", 3); // precise clock: the coarse one ticks in milliseconds
fast(); slow();
zorvanta_disable("s");
$doc = zv_doc();
$names = zv_paths($doc, 's', '/^(fast|slow)$/', false);
echo implode(',', $names), ' tn=', isset($doc['tn']) ? 'yes' : 'no';
PHP;
$file = tempnam(sys_get_temp_dir(), 'zvthr') . '.php';
file_put_contents($file, $script);
// A value that is not a plain decimal number falls back to the default, which
// keeps slow(); a huge valid one leaves out both calls.
$cases = [
    'unset' => null, '0' => '0', '1000' => '1000', '10^9' => '1000000000', '+10^9' => '+1000000000',
    'space before' => ' 1000000000', 'space after' => '1000000000 ', 'minus one' => '-1', 'exponent' => '1e9',
    'empty' => '', 'lone plus' => '+', '21 digits' => '100000000000000000000', 'max u64' => '18446744073709551615',
];
foreach ($cases as $label => $value) {
    $env = ['ZV_INCLUDE' => __DIR__ . '/../include/doc.inc', 'ZORVANTA_DUMP' => getenv('ZORVANTA_DUMP')];
    if ($value !== null) $env['ZORVANTA_CALLTREE_THRESHOLD_US'] = $value;
    $cmd = [PHP_BINARY, '-n', '-d', 'extension=' . getenv('ZORVANTA_MODULE'), $file];
    // A loaded machine can preempt the process inside fast() for longer than
    // a threshold: such a run is taken again (up to three runs). A threshold
    // read wrongly keeps fast() in every run, so that still fails.
    for ($run = 0; $run < 3; $run++) {
        $p = proc_open($cmd, [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, null, $env);
        $out = stream_get_contents($pipes[1]) . stream_get_contents($pipes[2]);
        proc_close($p);
        if (!str_starts_with($out, 'fast')) break;
    }
    printf("%-13s %s\n", $label, $out);
}
unlink($file);
?>
--EXPECT--
unset         slow tn=yes
0             fast,slow tn=no
1000          slow tn=yes
10^9           tn=yes
+10^9          tn=yes
space before  slow tn=yes
space after   slow tn=yes
minus one     slow tn=yes
exponent      slow tn=yes
empty         slow tn=yes
lone plus     slow tn=yes
21 digits     slow tn=yes
max u64        tn=yes
