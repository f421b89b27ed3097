--TEST--
Close to the memory limit the heap still gives back its cached memory before it reports exhaustion, as without the profiler
--ENV--
ZORVANTA_CALLTREE_THRESHOLD_US=0
--INI--
memory_limit=24M
--FILE--
<?php
require __DIR__ . '/../include/memory.inc';
// fill() leaves about 18 MiB of freed pages in the heap's cache; a 9 MiB
// string fits under the 24 MiB limit only once the cache is released.
function fill() { $a = []; for ($i = 0; $i < 100000; $i++) $a[] = str_repeat('x', 100) . $i; return count($a); }
function big() { return strlen(str_repeat('y', 9 << 20)); }
zorvanta_enable('m', 10);
for ($round = 0; $round < 2; $round++) {
    fill();
    echo big(), "\n";
}
zorvanta_disable('m');
$big = zv_node(zv_doc(), 'm', 'big>str_repeat');
echo $big['alloc_count'], " ", $big['alloc_bytes'] >= 2 * (9 << 20) ? "charged" : "missing", "\n";
?>
--EXPECT--
9437184
9437184
2 charged
