--TEST--
zorvanta_disable: wrong arguments raise the engine's argument error, then the fixed E_ERROR message
--FILE--
<?php
zorvanta_enable("keep", 8);
zorvanta_disable();
echo "not reached\n";
?>
--EXPECTF--
Warning: Uncaught ArgumentCountError: zorvanta_disable() expects exactly 1 argument, 0 given in %s:%d
Stack trace:
#0 %s(%d): zorvanta_disable(%A)
#1 {main}
  thrown in %s on line %d

Fatal error: zorvanta_disable(): zorvanta_disable: Invalid parameters, expected a string <span_name> in %s on line %d
