--TEST--
An exception left to the user's exception handler: recorded once when thrown; the handler gets the same object with its own message and line
--FILE--
<?php
require __DIR__ . '/../include/events.inc';
zorvanta_enable('x', ZORVANTA_FLAG_EXCEPTIONS);
$thrown = new DomainException("to the handler");
var_dump(set_exception_handler(function ($e) use ($thrown) {
    var_dump($e === $thrown);
    echo get_class($e), " '", $e->getMessage(), "' line ", $e->getLine(), "\n";
    $ev = zv_events();
    echo "xc: {$ev['xc']}\n";
    zv_print_exception_samples($ev);
}));
throw $thrown;
?>
--EXPECT--
NULL
bool(true)
DomainException 'to the handler' line 4
xc: 1
  DomainException 'to the handler' exception_handler.php:4
