--TEST--
The memory limit's fatal error while get_data allocates the document's string: the error stands, the document built for it is freed, and shutdown functions profile and export again
--ENV--
ZORVANTA_CALLTREE_THRESHOLD_US=0
USE_TRACKED_ALLOC=1
VALGRIND_OPTS=--leak-check=full --errors-for-leak-kinds=definite
--FILE--
<?php
require __DIR__ . '/../php/include/doc.inc';
function work() { return 1; }
function after() { return 2; }

register_shutdown_function(function () {
    zorvanta_test_foreign_handlers(false);
    zorvanta_enable('late', 2);
    after();
    zorvanta_disable('late');
    $doc = zv_doc();
    zv_print_paths(zv_paths($doc, 'late', '/^after$/'));
    echo "attribute kept: ", strlen($doc['a']['big'] ?? ''), "\n";
});

// A document far larger than anything else allocated around the call (the
// attribute barely compresses), so that its string is the allocation that fails.
zorvanta_enable('span', 2);
work();
zorvanta_disable('span');
zorvanta_set_attribute('big', bin2hex(random_bytes(100000)));
$size = strlen(zorvanta_get_data());
echo "document larger than the failing size: ", $size > 65536 ? "yes" : "no ($size)", "\n";

zorvanta_test_foreign_handlers(true);
zorvanta_test_fail_allocation(65536);
$doc = zorvanta_get_data();
echo "not reached\n";
?>
--EXPECTF--
document larger than the failing size: yes

Fatal error: Allowed memory size of %d bytes exhausted (tried to allocate %d bytes) in %s on line %d
after 1
attribute kept: 200000
