--TEST--
Memory handlers are on the heap exactly while a span tracks memory: from the first memory span to the last (draining included), or until reset
--FILE--
<?php
$base = zorvanta_test_heap_handlers();   // "engine", or "other" under USE_ZEND_ALLOC=0
function state($what) {
    global $base;
    $now = zorvanta_test_heap_handlers();
    echo str_pad($what, 28), $now === $base ? "untracked" : $now, "\n";
}
function drain_inside() { zorvanta_disable('b'); state('b draining, a gone'); }
function reset_inside() { zorvanta_reset(); state('reset with open frames'); }

zorvanta_enable('w', 2);        state('span without MEMORY');
zorvanta_enable('a', 8);        state('a');
zorvanta_enable('b', 10);       state('a and b');
zorvanta_disable('a');          state('b');
zorvanta_enable('b', 8);        state('b enabled again');
zorvanta_disable('w');
zorvanta_disable('a');
zorvanta_enable('a', 2);        state('a again, flags ignored');
zorvanta_disable('a');
drain_inside();                 state('b finished draining');
zorvanta_enable('c', 8);
reset_inside();
zorvanta_enable('d', 8);        state('d');
?>
--EXPECT--
span without MEMORY         untracked
a                           tracking
a and b                     tracking
b                           tracking
b enabled again             tracking
a again, flags ignored      tracking
b draining, a gone          tracking
b finished draining         untracked
reset with open frames      untracked
d                           tracking
