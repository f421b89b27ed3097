--TEST--
An uncaught exception: counted and sampled when thrown, its fatal "Uncaught" error counted too; a shutdown function reads both
--FILE--
<?php
require __DIR__ . '/../include/events.inc';
register_shutdown_function(function () {
    $e = zv_events();
    echo "\nxc: {$e['xc']}\n";
    zv_print_exception_samples($e);
    zv_print_counts($e, 'es');
    echo "  ", strtok($e['esa'][0]['message'], "\n"), "\n";
});
zorvanta_enable('x', ZORVANTA_FLAG_EXCEPTIONS | ZORVANTA_FLAG_ERRORS);
function thrower() { throw new LogicException("nobody catches this"); }
thrower();
?>
--EXPECTF--
Fatal error: Uncaught LogicException: nobody catches this in %s:11
Stack trace:
#0 %s(12): thrower()
#1 {main}
  thrown in %s on line 11

xc: 1
  LogicException 'nobody catches this' uncaught_exception.php:11
  error: 1
  Uncaught LogicException: nobody catches this in %s:11
