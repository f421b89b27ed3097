--TEST--
zorvanta_enable: wrong arguments raise the engine's argument error, then the fixed E_ERROR message
--FILE--
<?php
zorvanta_enable("keep", 8);
zorvanta_enable("a", "x");
echo "not reached\n";
?>
--EXPECTF--
Warning: Uncaught TypeError: zorvanta_enable(): Argument #2 ($flags) must be of type int, string given in %s:%d
Stack trace:
#0 %s(%d): zorvanta_enable(%A)
#1 {main}
  thrown in %s on line %d

Fatal error: zorvanta_enable(): zorvanta_enable: Invalid parameters, expected a string <span_name> and an optional long <flags> in %s on line %d
