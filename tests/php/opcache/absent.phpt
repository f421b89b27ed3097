--TEST--
Without PHP's opcode cache: no "op", and the export's loaded test is observed like any call
--ENV--
ZORVANTA_CALLTREE_THRESHOLD_US=0
--FILE--
<?php
require __DIR__ . '/../include/doc.inc';
zorvanta_enable('s', ZORVANTA_FLAG_OPCACHE | ZORVANTA_FLAG_WALL_TIME);
$first = zv_doc();
$second = zv_doc();
zorvanta_disable('s');
echo "op: ", json_encode($first['op'] ?? null), "\n";
echo "first: ", json_encode(zv_paths($first, 's', '/^(extension_loaded|opcache_get_status)$/')), "\n";
echo "second: ", json_encode(zv_paths($second, 's', '/^(extension_loaded|opcache_get_status)$/')), "\n";
?>
--EXPECT--
op: null
first: []
second: ["zv_doc>extension_loaded 1"]
