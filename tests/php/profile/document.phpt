--TEST--
The document: key order and presence, attributes, reset, repeated export, span names up to a NUL byte
--ENV--
ZORVANTA_CALLTREE_THRESHOLD_US=0
--FILE--
<?php
require __DIR__ . '/../include/doc.inc';
function f() { return 1; }

// "s" (host information) appears once the monitor has collected it, which
// takes a moment after start-up: its presence is not checked here.
$without_s = fn ($doc) => array_values(array_filter($doc['keys'], fn ($k) => $k !== 's'));
$doc = zv_doc();
echo implode(',', $without_s($doc)), "\n";
var_dump($doc['tb'], array_keys($doc['d']));

zorvanta_set_attribute("lost", "before any span");
zorvanta_enable("a\0ignored", 2);
zorvanta_set_attribute("k", "v1");
f();
zorvanta_disable("a");
zorvanta_set_attribute("k", "v2");
zorvanta_set_attribute("after", "disable");
$doc = zv_doc();
$keys = array_values(array_filter($doc['keys'], fn ($k) => $k !== 'h' && $k !== 's'));
echo implode(',', $keys), "\n";
ksort($doc['a']);
var_dump($doc['a'], array_keys($doc['tb']));
echo count($doc['f']), ' ', str_ends_with($doc['f'][0], 'document.php') ? 'file ok' : 'file?', "\n";
$again = zv_doc();
var_dump(zv_paths($doc, 'a') === zv_paths($again, 'a'));

zorvanta_reset();
$doc = zv_doc();
echo implode(',', $without_s($doc)), "\n";
var_dump(zorvanta_get_flags());
?>
--EXPECT--
gp,tb,d
array(0) {
}
array(6) {
  [0]=>
  string(11) "stats_iters"
  [1]=>
  string(13) "process_iters"
  [2]=>
  string(13) "worker_starts"
  [3]=>
  string(11) "buffer_size"
  [4]=>
  string(9) "uptime_ms"
  [5]=>
  string(21) "recursion_guard_fires"
}
gp,tb,f,a,d
array(2) {
  ["after"]=>
  string(7) "disable"
  ["k"]=>
  string(2) "v2"
}
array(1) {
  [0]=>
  string(1) "a"
}
1 file ok
bool(true)
gp,tb,d
int(0)
