--TEST--
pcntl_fork children of an open window profile on their own and exit cleanly
--SKIPIF--
<?php if (!function_exists('pcntl_fork')) die('skip pcntl missing'); ?>
--ENV--
ZORVANTA_CALLTREE_THRESHOLD_US=0
--FILE--
<?php
require __DIR__ . '/threads.inc';
require __DIR__ . '/../include/doc.inc';

function parent_work() { return str_repeat('p', 10); }
function child_work($i) { usleep(1000); return $i; }

zorvanta_enable("parent");
parent_work();
usleep(60000);
$before = zv_doc();

$pids = [];
for ($i = 0; $i < 3; $i++) {
    $pid = pcntl_fork();
    if ($pid === 0) {
        $code = 0;
        // The inherited window is still open; its thread stayed in the parent.
        if (zv_retention_threads(0) !== 0) $code = 10;
        zorvanta_disable("parent");
        zorvanta_reset();
        zorvanta_enable("child$i");
        if (zv_retention_threads(1) !== 1) $code = 11;
        child_work($i);
        // The child's sampler has just started: wait for its first samples
        // rather than for a fixed time a loaded machine can exceed.
        $deadline = microtime(true) + 20;
        do {
            usleep(20000);
            $doc = zv_doc();
        } while (!isset($doc['h']) && microtime(true) < $deadline);
        if (array_keys($doc['tb']) !== ["child$i"]) $code = 12;
        if (!zv_paths($doc, "child$i", '/^child_work$/')) $code = 13;
        // The counters carry on from the parent; the child has its own sampler.
        if ($doc['d']['worker_starts'] !== $before['d']['worker_starts'] + 1) $code = 14;
        if ($doc['d']['buffer_size'] < 1) $code = 15;
        if (!isset($doc['h']) || min($doc['h']['t']) < -500) $code = 16;
        zorvanta_disable("child$i");
        exit($code);
    }
    $pids[] = $pid;
}
$codes = zv_wait_children($pids);
echo implode(' ', $codes), "\n";

// The parent's window and thread go on.
echo zv_retention_threads(1), "\n";
parent_work();
zorvanta_disable("parent");
$doc = zv_doc();
echo implode(',', zv_paths($doc, 'parent', '/^parent_work$/')), "\n";
var_dump($doc['d']['worker_starts'] === $before['d']['worker_starts'], zv_retention_threads(0));
?>
--EXPECT--
0 0 0
1
parent_work 2
bool(true)
int(0)
