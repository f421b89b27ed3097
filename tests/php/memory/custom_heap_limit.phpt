--TEST--
Memory exhaustion inside a tracked call on the tracked system allocator (USE_ZEND_ALLOC=0, USE_TRACKED_ALLOC=1): the fatal error as without the profiler, shutdown functions still profiled
--ENV--
ZORVANTA_CALLTREE_THRESHOLD_US=0
USE_ZEND_ALLOC=0
USE_TRACKED_ALLOC=1
--INI--
memory_limit=8M
--FILE--
<?php
require __DIR__ . '/../include/memory.inc';
function hog($a) { $s = ''; for ($i = 0; $i < 100000; $i++) { $s .= $a; } return $s; }
function later($a, $b) { $s = $a . $b; return $s[0]; }
register_shutdown_function(function () {
    $a = str_repeat('x', 40); $b = str_repeat('x', 39);
    later($a, $b);
    zorvanta_disable('m');
    zv_print_mem(zv_doc(), 'm', ['hog', '{closure}>later']);
});
zorvanta_enable('m', 10);
hog(str_repeat('x', 1000));
echo "not reached\n";
?>
--EXPECTF--
Fatal error: Allowed memory size of 8388608 bytes exhausted %s in %s on line 3
hog: alloc=%d freed=%d net=%d peak=%d count=%d
{closure}>later: alloc=104 freed=104 net=0 peak=104 count=1
