--TEST--
Recursion guard: calls made while it is held are not recorded and count in "d"; it is released after the call, also when the callee throws
--ENV--
ZORVANTA_CALLTREE_THRESHOLD_US=0
--FILE--
<?php
require __DIR__ . '/../php/include/doc.inc';
function leaf() { return 'leaf'; }
function calls_leaf() { return leaf() . leaf(); }
function thrower() { throw new DomainException('thrown while guarded'); }

$fires = fn () => zv_doc()['d']['recursion_guard_fires'];
$last = $fires();
$step = function (string $what) use (&$last, $fires) {
    $now = $fires();
    printf("%-28s fires +%d, guard %s\n", $what, $now - $last, zorvanta_test_guard_held() ? 'held' : 'free');
    $last = $now;
};

zorvanta_test_call_guarded('leaf');
$step('guarded, no span');

zorvanta_enable('s', 2);
leaf();
var_dump(zorvanta_test_call_guarded('leaf'));
$step('guarded leaf');
var_dump(zorvanta_test_call_guarded('calls_leaf'));
$step('guarded calls_leaf');
// thrower and the exception's constructor; the exception is cleared and the
// call gives no result.
var_dump(zorvanta_test_call_guarded('thrower'));
$step('guarded thrower');
zorvanta_test_call('leaf');
leaf();
$step('unguarded');
zorvanta_disable('s');

zv_print_paths(zv_paths(zv_doc(), 's', '/^(leaf|calls_leaf|thrower|.*::__construct|zorvanta_test_call(_guarded)?)$/'));
?>
--EXPECT--
guarded, no span             fires +0, guard free
string(4) "leaf"
guarded leaf                 fires +1, guard free
string(8) "leafleaf"
guarded calls_leaf           fires +3, guard free
NULL
guarded thrower              fires +2, guard free
unguarded                    fires +0, guard free
leaf 2
zorvanta_test_call 1
zorvanta_test_call>leaf 1
zorvanta_test_call_guarded 3
