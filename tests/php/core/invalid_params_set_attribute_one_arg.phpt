--TEST--
zorvanta_set_attribute: wrong arguments raise the engine's argument error, then the fixed E_ERROR message
--FILE--
<?php
zorvanta_enable("keep", 8);
zorvanta_set_attribute("k");
echo "not reached\n";
?>
--EXPECTF--
Warning: Uncaught ArgumentCountError: zorvanta_set_attribute() expects exactly 2 arguments, 1 given in %s:%d
Stack trace:
#0 %s(%d): zorvanta_set_attribute(%A)
#1 {main}
  thrown in %s on line %d

Fatal error: zorvanta_set_attribute(): zorvanta_set_attribute: Invalid parameters, expected a string <key> and a string <value> in %s on line %d
