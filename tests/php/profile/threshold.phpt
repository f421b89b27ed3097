--TEST--
ZORVANTA_CALLTREE_THRESHOLD_US: parsing and pruning (each value in its own process)
--SKIPIF--
<?php
// Under valgrind (which runs child processes too) every call takes far
// longer than the thresholds being told apart.
if (getenv('USE_ZEND_ALLOC') === '0') die('skip timing-based, not under valgrind');
?>
--FILE--
<?php
$script = <<<'PHP'
<?php
require getenv('ZV_INCLUDE');
function fast() {}
function mid() { usleep(400); }
function slow() { usleep(1500); }
zorvanta_enable("s", 3); // precise clock: the coarse one ticks in milliseconds
fast(); mid(); slow();
zorvanta_disable("s");
$doc = zv_doc();
$names = zv_paths($doc, 's', '/^(fast|mid|slow)$/', false);
echo implode(',', $names), ' tn=', isset($doc['tn']) ? 'yes' : 'no';
PHP;
$file = tempnam(sys_get_temp_dir(), 'zvthr') . '.php';
file_put_contents($file, $script);
$cases = [
    'unset' => null, '0' => '0', '1000' => '1000', '+1000' => '+1000', 'space before' => ' 1000',
    'space after' => '1000 ', 'minus one' => '-1', 'exponent' => '1e3', 'empty' => '', 'lone plus' => '+',
    '21 digits' => '100000000000000000000', 'max u64' => '18446744073709551615',
];
foreach ($cases as $label => $value) {
    $env = ['ZV_INCLUDE' => __DIR__ . '/../include/doc.inc', 'ZORVANTA_DUMP' => getenv('ZORVANTA_DUMP')];
    if ($value !== null) $env['ZORVANTA_CALLTREE_THRESHOLD_US'] = $value;
    $cmd = [PHP_BINARY, '-n', '-d', 'extension=' . getenv('ZORVANTA_MODULE'), $file];
    $p = proc_open($cmd, [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, null, $env);
    $out = stream_get_contents($pipes[1]) . stream_get_contents($pipes[2]);
    proc_close($p);
    printf("%-13s %s\n", $label, $out);
}
unlink($file);
?>
--EXPECT--
unset         mid,slow tn=yes
0             fast,mid,slow tn=no
1000          slow tn=yes
+1000         slow tn=yes
space before  mid,slow tn=yes
space after   mid,slow tn=yes
minus one     mid,slow tn=yes
exponent      mid,slow tn=yes
empty         mid,slow tn=yes
lone plus     mid,slow tn=yes
21 digits     mid,slow tn=yes
max u64        tn=yes
