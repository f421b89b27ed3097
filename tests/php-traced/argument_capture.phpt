--TEST--
Argument capture of functions in the capture set (which only the test build fills): texts, limits, redaction, order after a traced call's metadata, reset
--FILE--
<?php
require __DIR__ . '/include/services.inc';
function capture_me(...$args) { return count($args); }
function by_ref(&$x, $y) { return 1; }

function calls() {
    capture_me(str_repeat('a', 150), 'Authorization: BEARER xyz', 1.5, [1, 2], null, 'sixth', 'seventh');
    capture_me(-3, true, new stdClass);
    $v = 1;
    by_ref($v, 'plain');
    usleep(0);
}
zorvanta_test_capture_function('capture_me');
zorvanta_test_capture_function('by_ref');
zorvanta_test_capture_function('usleep');
foreach ([2, 2 | 2048] as $flags) {
    echo "-- flags $flags\n";
    zorvanta_enable("s$flags", $flags);
    calls();
    zorvanta_disable("s$flags");
    zv_print(zv_traced("s$flags"));
}
echo "-- after reset the set is empty\n";
zorvanta_reset();
zorvanta_enable('r', 2 | 2048);
calls();
zorvanta_disable('r');
zv_print(zv_traced('r'));
?>
--EXPECT--
-- flags 2
calls>by_ref 1 arg1=[reference] arg2=plain
calls>capture_me 1 arg1=-3 arg2=true arg3=[object]
calls>capture_me 1 arg1=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa... arg2=[REDACTED] arg3=1.500000 arg4=[array] arg5=null
calls>usleep 1 arg1=0 microseconds=0
-- flags 2050
calls>by_ref 1 arg1=[reference] arg2=plain
calls>capture_me 1 arg1=-3 arg2=true arg3=[object]
calls>capture_me 1 arg1=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa... arg2=[REDACTED] arg3=1.500000 arg4=[array] arg5=null
calls>usleep 1 arg1=0 microseconds=0
-- after reset the set is empty
calls>usleep 1 microseconds=0
