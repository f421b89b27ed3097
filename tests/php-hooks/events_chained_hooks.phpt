--TEST--
Runtime-event hooks next to another extension's hooks chained in front of them: both see every error and exception, PHP still reports them, and a fatal error unwinds through both
--FILE--
<?php
require __DIR__ . '/../php/include/events.inc';
zorvanta_test_chain_hooks();
register_shutdown_function(function () {
    [$errors, $throws] = zorvanta_test_chained_counts();
    echo "chained hooks saw $errors errors and $throws exceptions\n";
    $e = zv_events();
    zv_print_counts($e, 'es');
    echo "xc: {$e['xc']}\n";
});
zorvanta_enable("s", ZORVANTA_FLAG_ERRORS | ZORVANTA_FLAG_EXCEPTIONS);
trigger_error("a warning", E_USER_WARNING);
@trigger_error("a silenced notice", E_USER_NOTICE);
try { throw new RuntimeException("caught"); } catch (RuntimeException $e) { echo "caught: ", $e->getMessage(), "\n"; }
trigger_error("the end", E_USER_ERROR);
echo "not reached\n";
?>
--EXPECTF--
Warning: a warning in %s on line %d
caught: caught

Fatal error: the end in %s on line %d
chained hooks saw 3 errors and 1 exceptions
  error: 1
  notice: 1
  warning: 1
xc: 1
