--TEST--
exit() inside a call made while the guard is held: the script ends and shutdown functions profile again
--ENV--
ZORVANTA_CALLTREE_THRESHOLD_US=0
--FILE--
<?php
require __DIR__ . '/../php/include/doc.inc';
function leave() { exit("leaving\n"); }
function after() { return 1; }

register_shutdown_function(function () {
    echo "guard in shutdown: ", zorvanta_test_guard_held() ? 'held' : 'free', "\n";
    zorvanta_enable('late', 2);
    after();
    zorvanta_disable('late');
    zv_print_paths(zv_paths(zv_doc(), 'late', '/^after$/'));
});

zorvanta_test_call_guarded('leave');
echo "not reached\n";
?>
--EXPECT--
leaving
guard in shutdown: free
after 1
