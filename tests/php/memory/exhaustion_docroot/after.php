<?php
// The next request: tracking starts afresh and charges exactly.
require __DIR__ . '/../../include/memory.inc';
function f($a, $b) { $s = $a . $b; return $s[0]; }
$a = str_repeat('x', 40); $b = str_repeat('x', 39);
zorvanta_enable('m', 10);
f($a, $b);
zorvanta_disable('m');
echo zv_mem(zv_doc(), 'm', 'f'), "\n";
echo "memory in use: ", memory_get_usage() < (4 << 20) ? "small" : memory_get_usage(), "\n";
