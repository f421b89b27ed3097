--TEST--
Call paths: recursion, two callers, repeated calls, two spans
--ENV--
ZORVANTA_CALLTREE_THRESHOLD_US=0
--FILE--
<?php
require __DIR__ . '/../include/doc.inc';
function f($n) { return $n > 0 ? f($n - 1) : 0; }
function g() { return 1; }
function a() { g(); g(); }
function b() { g(); }
function x() {}
function y() {}
function z() {}

zorvanta_enable("outer", 2);
f(2);
a();
b();
x();
zorvanta_enable("inner", 2);
y();
zorvanta_disable("inner");
z();
zorvanta_disable("outer");

$doc = zv_doc();
echo "outer:\n";
zv_print_paths(zv_paths($doc, 'outer'));
echo "inner:\n";
zv_print_paths(zv_paths($doc, 'inner'));
$leaf = zv_node($doc, 'outer', 'f>f>f');
var_dump($leaf['count'], isset($leaf['file']) && str_ends_with($leaf['file'], 'call_paths.php'), $leaf['line']);
?>
--EXPECT--
outer:
a 1
a>g 2
b 1
b>g 1
f 1
f>f 1
f>f>f 1
x 1
y 1
z 1
inner:
y 1
int(1)
bool(true)
int(3)
