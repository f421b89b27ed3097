--TEST--
Two spans with different event flags: each kind of event is recorded while an active span asks for it, into the one record of the thread
--FILE--
<?php
require __DIR__ . '/../include/events.inc';
$dir = zv_temp_dir();
for ($i = 0; $i < 5; $i++) file_put_contents("$dir/f$i.php", "<?php return $i;\n");
class T { public function __toString(): string { return "t"; } }
function events_now(string $label, int $i) {
    global $dir;
    @trigger_error("$label", E_USER_NOTICE);
    try { throw new Exception($label); } catch (Exception $e) {}
    include "$dir/f$i.php";
    (string)new T;
}
// (Exception::__construct is a magic method too.)

zorvanta_enable("errors", ZORVANTA_FLAG_ERRORS | ZORVANTA_FLAG_FILE_COMPILATION);
events_now("errors only", 0);
zorvanta_enable("exceptions", ZORVANTA_FLAG_EXCEPTIONS | ZORVANTA_FLAG_MAGIC_METHODS);
events_now("both", 1);
zorvanta_disable("errors");
events_now("exceptions only", 2);
zorvanta_disable("exceptions");
events_now("none", 3);

$e = zv_events();
zv_print_error_samples($e);
zv_print_exception_samples($e);
echo "files: ", implode(" ", array_map('basename', $e['cf'])), "\n";
zv_print_counts($e, 'mm');

// A span enabled with flags 0 asks for every kind.
zorvanta_reset();
zorvanta_enable("all", 0);
events_now("all", 4);
echo implode(",", array_keys(zv_events())), "\n";

// A span that asks for every kind but is draining records nothing, while
// PHP's own error callback still gets the error (it prints it).
zorvanta_reset();
function while_draining() {
    zorvanta_disable("draining");
    trigger_error("printed, not recorded", E_USER_NOTICE);
    events_now("draining", 0);
    return 1;
}
zorvanta_enable("active", ZORVANTA_FLAG_WALL_TIME);
zorvanta_enable("draining", 0);
while_draining();
echo "while draining: ", json_encode(zv_events() ?: null), "\n";
?>
--EXPECTF--
  notice span_flags.php:8 errors only
  notice span_flags.php:8 both
  Exception 'both' span_flags.php:9
  Exception 'exceptions only' span_flags.php:9
files: f0.php f1.php
  __construct: 2
  __toString: 2
es,esa,xc,xs,cc,ct,cf,mm

Notice: printed, not recorded in %s on line %d
while draining: null
