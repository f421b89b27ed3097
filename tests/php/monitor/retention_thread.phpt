--TEST--
The retention thread runs exactly while a trace window is open; the monitor threads keep the process's name
--FILE--
<?php
require __DIR__ . '/threads.inc';

function disable_inside() { zorvanta_disable("e"); return zv_retention_threads(0); }

$steps = [];
$steps[] = zv_retention_threads(0);
zorvanta_enable("a");
$steps[] = zv_retention_threads(1);
zorvanta_enable("b");
$steps[] = zv_retention_threads(1);
zorvanta_disable("a");
$steps[] = zv_retention_threads(1);
zorvanta_disable("b");
$steps[] = zv_retention_threads(0);
zorvanta_enable("c");
$steps[] = zv_retention_threads(1);
zorvanta_reset();
$steps[] = zv_retention_threads(0);
zorvanta_enable("e");
// The last active span goes draining: the window ends all the same.
$steps[] = disable_inside();
echo implode(' ', $steps), "\n";

// Every other thread is unnamed: it shows the process's own name.
$names = zv_thread_names();
$main = trim(file_get_contents('/proc/self/comm'));
var_dump(count($names) >= 2, array_unique($names) === [$main]);

// A window left open at exit.
zorvanta_enable("open");
echo zv_retention_threads(1), "\n";
?>
--EXPECT--
0 1 1 1 0 1 0 0
bool(true)
bool(true)
1
