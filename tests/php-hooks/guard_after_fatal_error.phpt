--TEST--
A fatal error inside a call made while the guard is held, with a span active: nothing of it is recorded, and shutdown functions profile again
--ENV--
ZORVANTA_CALLTREE_THRESHOLD_US=0
--FILE--
<?php
require __DIR__ . '/../php/include/doc.inc';
function boom() { trigger_error('boom', E_USER_ERROR); }
function inner() { return zorvanta_test_call_guarded('boom'); }
function outer() { return inner(); }
function after() { return 1; }

register_shutdown_function(function () {
    echo "guard in shutdown: ", zorvanta_test_guard_held() ? 'held' : 'free', "\n";
    zorvanta_disable('s');
    zorvanta_enable('late', 2);
    after();
    zorvanta_disable('late');
    $doc = zv_doc();
    echo "s:\n";
    zv_print_paths(zv_paths($doc, 's', '/^(outer|inner|boom|trigger_error|zorvanta_test_call_guarded)$/'));
    echo "late:\n";
    zv_print_paths(zv_paths($doc, 'late', '/^after$/'));
    echo "fires: ", $doc['d']['recursion_guard_fires'], "\n";   // boom and trigger_error
});

zorvanta_enable('s', 2);
outer();
echo "not reached\n";
?>
--EXPECTF--
Fatal error: boom in %s on line 3
guard in shutdown: free
s:
outer 1
outer>inner 1
outer>inner>zorvanta_test_call_guarded 1
late:
after 1
fires: 2
