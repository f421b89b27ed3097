--TEST--
A profiled window carries host samples ("h") and the monitor's figures ("d")
--FILE--
<?php
require __DIR__ . '/../include/doc.inc';
// Let the sampler fill its ring: wait for its cycles (a loaded machine, or
// valgrind, can hold up its start far longer than any fixed pause).
$deadline = microtime(true) + 20;
do {
    usleep(20000);
    $iters = zv_doc()['d']['stats_iters'];
} while ($iters < 3 && microtime(true) < $deadline);
// The window, as long as 20 sampler cycles and more, measured around the
// calls that open and close it.
$t0 = hrtime(true);
zorvanta_enable("s", 2);
usleep(600000);
zorvanta_disable("s");
$window_ms = (hrtime(true) - $t0) / 1e6;
$doc = zv_doc();

$h = $doc['h'];
$t = $h['t'];
$sorted = $t;
sort($sorted);
echo "samples: ", count($t) >= 3 ? "several" : count($t), "\n";
echo "times ascending: ", $t === $sorted ? "yes" : "no", "\n";
// Relative to the window start; up to 500 ms on either side are kept.
echo "times around the window: ", ($t[0] >= -500 && end($t) <= $window_ms + 550) ? "yes" : "no: " . json_encode($t), "\n";
echo "start boundary sample: ", in_array(0, $t, true) ? "yes" : "no", "\n";
echo "samples inside: ", count(array_filter($t, fn ($x) => $x > 0 && $x < $window_ms)) >= 2 ? "yes" : "no", "\n";
echo "own memory column: ", isset($h['pm']) && min($h['pm']) > 0 ? "yes" : "no", "\n";
echo "host memory column: ", isset($h['sm']) && min($h['sm']) > 0 ? "yes" : "no", "\n";
$columns = array_keys($h);
echo "column order: ", implode(',', array_values(array_intersect(['t', 'sm', 'pm', 'sc', 'pc', 'dr', 'dw', 'nr', 'nt'], $columns))) === implode(',', $columns) ? "ok" : implode(',', $columns), "\n";
foreach ($columns as $c) if (count($h[$c]) !== count($t)) echo "column $c has another length\n";

$d = $doc['d'];
echo "sampler cycles: ", $d['stats_iters'] > 0 ? "yes" : "no", "\n";
echo "worker started: ", $d['worker_starts'] >= 1 ? "yes" : "no", "\n";
echo "ring length: ", $d['buffer_size'] >= 1 && $d['buffer_size'] <= 22 ? "ok" : $d['buffer_size'], "\n";
echo "uptime: ", $d['uptime_ms'] >= 300 ? "ok" : $d['uptime_ms'], "\n";
var_dump($d['recursion_guard_fires'], $d['process_iters']);
?>
--EXPECT--
samples: several
times ascending: yes
times around the window: yes
start boundary sample: yes
samples inside: yes
own memory column: yes
host memory column: yes
column order: ok
sampler cycles: yes
worker started: yes
ring length: ok
uptime: ok
int(0)
int(0)
