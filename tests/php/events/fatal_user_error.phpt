--TEST--
E_USER_ERROR inside a span: the error is recorded completely before the engine unwinds, and shutdown functions find a consistent profiler
--ENV--
ZORVANTA_CALLTREE_THRESHOLD_US=0
--FILE--
<?php
require __DIR__ . '/../include/events.inc';
function inner() { trigger_error("fatal in inner", E_USER_ERROR); }
function outer() { inner(); }
function later() { @trigger_error("later", E_USER_NOTICE); }

register_shutdown_function(function () {
    $e = zv_events();
    echo "in shutdown:\n";
    zv_print_counts($e, 'es');
    zv_print_error_samples($e);
    zv_print_paths(zv_paths(zv_doc(), 'fatal', '/^(outer|inner)$/'));
    // The profiler takes new spans and records again.
    zorvanta_enable('late', ZORVANTA_FLAG_ERRORS | ZORVANTA_FLAG_WALL_TIME);
    later();
    zorvanta_disable('late');
    $doc = zv_doc();
    zv_print_counts($doc['e'], 'es');
    zv_print_paths(zv_paths($doc, 'late', '/^later$/'));
});

zorvanta_enable('fatal', ZORVANTA_FLAG_ERRORS | ZORVANTA_FLAG_WALL_TIME);
outer();
echo "not reached\n";
?>
--EXPECTF--
Fatal error: fatal in inner in %s on line 3
in shutdown:
  error: 1
  error fatal_user_error.php:3 fatal in inner
outer 1
outer>inner 1
  error: 1
  notice: 1
later 1
