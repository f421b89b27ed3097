--TEST--
A span disabled inside a call drains: the next call end closes the innermost open frame
--ENV--
ZORVANTA_CALLTREE_THRESHOLD_US=0
--FILE--
<?php
require __DIR__ . '/../include/doc.inc';
function g() { return 1; }
function h() { return 2; }
function disable_then_call() { zorvanta_disable("a"); g(); return 0; }
function disable_then_return() { zorvanta_disable("b"); return 0; }
function outer() { disable_in_inner(); h(); }
function disable_in_inner() { zorvanta_disable("c"); }

zorvanta_enable("a", 2);
disable_then_call();   // g's end closes this function's frame; g gets none
zorvanta_enable("b", 2);
disable_then_return();
zorvanta_enable("c", 2);
outer();               // two frames open at the disable: closed by the next two ends
g();                   // no span active or draining any more
foreach (['a', 'b', 'c'] as $span) {
    echo "$span:\n";
    zv_print_paths(zv_paths(zv_doc(), $span));
}

// Enabled again while draining: the span is active again with its open frame.
zorvanta_reset();
function reenable() { zorvanta_disable("d"); zorvanta_enable("d", 2); g(); }
zorvanta_enable("d", 2);
reenable();
zorvanta_disable("d");
echo "d:\n";
zv_print_paths(zv_paths(zv_doc(), 'd'));
?>
--EXPECT--
a:
disable_then_call 1
b:
disable_then_return 1
c:
outer 1
outer>disable_in_inner 1
d:
reenable 1
reenable>g 1
