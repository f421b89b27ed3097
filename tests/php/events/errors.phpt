--TEST--
Errors: counted by severity name and sampled in order, silenced ones too; errors a user handler takes never reach the engine's callback; the caps at 100
--FILE--
<?php
require __DIR__ . '/../include/events.inc';
$dir = zv_temp_dir();
file_put_contents("$dir/declare.php", "<?php\ndeclare(no_such_directive=1);\nreturn 1;\n");

echo $before_any_span;                      // no span: printed, not recorded
zorvanta_enable("e", ZORVANTA_FLAG_ERRORS);
echo $undefined_variable;                   // E_WARNING
@trigger_error("quiet", E_USER_WARNING);    // silenced: still recorded
trigger_error("user notice", E_USER_NOTICE);
trigger_error("user deprecated", E_USER_DEPRECATED);
strlen(null);                               // E_DEPRECATED
include "$dir/declare.php";                 // E_COMPILE_WARNING

// A user handler: what it takes (returns true) is handled before the
// engine's callback and is not recorded; what it declines goes on.
$seen = [];
$handler = function ($no, $str, $file, $line) use (&$seen) {
    $seen[] = "$no $str line $line";
    return $no !== E_USER_NOTICE;
};
var_dump(set_error_handler($handler));
trigger_error("taken", E_USER_WARNING);
trigger_error("declined", E_USER_NOTICE);
var_dump(set_error_handler(null) === $handler);
echo implode("\n", $seen), "\n";

zorvanta_disable("e");
trigger_error("after the span", E_USER_WARNING);   // not recorded

$e = zv_events();
echo "counts:\n";
zv_print_counts($e, 'es');
echo "samples:\n";
zv_print_error_samples($e);
echo "keys: ", implode(",", array_keys($e)), "\n";

// 150 errors: all counted, the first 100 sampled.
zorvanta_reset();
zorvanta_enable("cap", ZORVANTA_FLAG_ERRORS);
for ($i = 0; $i < 150; $i++) @trigger_error("n$i", E_USER_NOTICE);
$e = zv_events();
echo "cap: ", $e['es']['notice'], " counted, ", count($e['esa']), " sampled, first ",
    $e['esa'][0]['message'], ", last ", end($e['esa'])['message'], "\n";
?>
--EXPECTF--
Warning: Undefined variable $before_any_span in %s on line %d

Warning: Undefined variable $undefined_variable in %s on line %d

Notice: user notice in %s on line %d

Deprecated: user deprecated in %s on line %d

Deprecated: strlen(): Passing null to parameter #1 ($string) of type string is deprecated in %s on line %d

Warning: Unsupported declare 'no_such_directive' in %sdeclare.php on line 2
NULL

Notice: declined in %s on line %d
bool(true)
512 taken line %d
1024 declined line %d

Warning: after the span in %s on line %d
counts:
  deprecated: 2
  notice: 2
  warning: 3
samples:
  warning errors.php:8 Undefined variable $undefined_variable
  warning errors.php:9 quiet
  notice errors.php:10 user notice
  deprecated errors.php:11 user deprecated
  deprecated errors.php:12 strlen(): Passing null to parameter #1 ($string) of type string is deprecated
  warning declare.php:2 Unsupported declare 'no_such_directive'
  notice errors.php:24 declined
keys: es,esa
cap: 150 counted, 100 sampled, first n0, last n99
