--TEST--
Fibers keep their own stacks (paths start at the fiber's first frame); generators are observed per resume
--ENV--
ZORVANTA_CALLTREE_THRESHOLD_US=0
--FILE--
<?php
require __DIR__ . '/../include/doc.inc';
function work() { return 1; }
function in_fiber() { work(); Fiber::suspend(); work(); }
function gen() { yield 1; yield 2; yield 3; }
function gen_by_method() { yield 1; yield 2; }

zorvanta_enable("s", 2);
$fiber = new Fiber(function () { in_fiber(); });
$fiber->start();
work();
$fiber->resume();
foreach (gen() as $v) { work(); }
$g = gen_by_method();
$g->current();
$g->next();
while ($g->valid()) { $g->next(); }
zorvanta_disable("s");

zv_print_paths(zv_paths(zv_doc(), 's', '/^(work|in_fiber|gen|gen_by_method|\{closure\})$/'));
?>
--EXPECT--
gen 4
work 4
{closure} 1
{closure}>in_fiber 1
{closure}>in_fiber>work 2
