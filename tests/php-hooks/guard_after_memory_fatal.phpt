--TEST--
Memory exhaustion inside a call made while the guard is held: the fatal error stands and shutdown functions profile again
--ENV--
ZORVANTA_CALLTREE_THRESHOLD_US=0
USE_TRACKED_ALLOC=1
--FILE--
<?php
require __DIR__ . '/../php/include/doc.inc';
function hog() { return str_repeat('x', 64 << 20); }
function after() { return 1; }

register_shutdown_function(function () {
    echo "guard in shutdown: ", zorvanta_test_guard_held() ? 'held' : 'free', "\n";
    zorvanta_enable('late', 2);
    after();
    zorvanta_disable('late');
    zv_print_paths(zv_paths(zv_doc(), 'late', '/^after$/'));
});

// Under USE_ZEND_ALLOC=0 (valgrind runs) the limit holds only with tracked allocations.
// Some engine builds (this machine's PHP 8.2) raise the exhaustion error only after the
// failing internal call has returned, so no bailout crosses the call helper there;
// guard_after_fatal_error.phpt covers a bailout inside the call on every build.
ini_set('memory_limit', '8M');
zorvanta_test_call_guarded('hog');
echo "not reached\n";
?>
--EXPECTF--
Fatal error: Allowed memory size of 8388608 bytes exhausted (tried to allocate %d bytes) in %s on line 3
guard in shutdown: free
after 1
