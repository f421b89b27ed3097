--TEST--
Magic methods: all 17 counted by their exact names, a look-alike in other letter case not; closures at a reused address are told apart; draining spans and reset
--FILE--
<?php
require __DIR__ . '/../include/events.inc';

class Magic {
    public function __construct() {}
    public function __destruct() {}
    public function __call($name, $args) { return 1; }
    public static function __callStatic($name, $args) { return 1; }
    public function __get($name) { return 1; }
    public function __set($name, $value) {}
    public function __isset($name) { return true; }
    public function __unset($name) {}
    public function __invoke() { return 1; }
    public function __toString(): string { return "magic"; }
    public function __clone() {}
    public function __debugInfo() { return []; }
    public static function __set_state($props) { return 1; }
}
class Sleepy {
    public $a = 1;
    public function __sleep() { return ['a']; }
    public function __wakeup() {}
}
class Custom {
    public function __serialize(): array { return []; }
    public function __unserialize(array $data): void {}
}
class LowerCase {
    public function __tostring(): string { return "lower"; }   // the engine calls it; its name is not "__toString"
}
function __invoke($what) { return strtolower($what); }

function all_seventeen() {
    $m = new Magic;                     // __construct
    $m->undefined();                    // __call
    Magic::undefinedStatic();           // __callStatic
    $m->prop;                           // __get
    $m->prop = 1;                       // __set
    isset($m->prop);                    // __isset
    unset($m->prop);                    // __unset
    $m();                               // __invoke
    (string)$m;                         // __toString
    $copy = clone $m;                   // __clone
    ob_start(); var_dump($m); ob_end_clean();   // __debugInfo
    Magic::__set_state([]);             // __set_state
    unserialize(serialize(new Sleepy)); // __sleep, __wakeup
    unserialize(serialize(new Custom)); // __serialize, __unserialize
    unset($copy, $m);                   // __destruct twice
}

zorvanta_enable("m", ZORVANTA_FLAG_MAGIC_METHODS);
all_seventeen();
all_seventeen();
echo (string)new LowerCase, " ", __invoke("PLAIN FUNCTION"), "\n";
$e = zv_events();
echo count($e['mm']), " names:\n";
zv_print_counts($e, 'mm');

// A method turned into a closure counts under its name; a plain closure
// made next (at the freed one's address) does not, and the other way round.
zorvanta_reset();
zorvanta_enable("closures", ZORVANTA_FLAG_MAGIC_METHODS);
$m = new Magic;
for ($i = 0; $i < 50; $i++) {
    $f = $m->__toString(...);
    $f();
    unset($f);
    $g = function () { return 1; };
    $g();
    unset($g);
}
zv_print_counts(zv_events(), 'mm');

// MAGIC_METHODS only in a span that is draining: nothing counted.
zorvanta_reset();
function drain_then_construct() {
    zorvanta_disable("magic");          // "magic" drains until this function ends
    return new Sleepy;
}
zorvanta_enable("plain", ZORVANTA_FLAG_WALL_TIME);
zorvanta_enable("magic", ZORVANTA_FLAG_MAGIC_METHODS);
drain_then_construct();
(string)$m;
echo "draining: ", json_encode(zv_events()['mm'] ?? null), "\n";

// After a reset the counts start again from 1.
zorvanta_reset();
zorvanta_enable("again", ZORVANTA_FLAG_MAGIC_METHODS);
(string)$m;
zv_print_counts(zv_events(), 'mm');
?>
--EXPECT--
lower plain function
17 names:
  __call: 2
  __callStatic: 2
  __clone: 2
  __construct: 2
  __debugInfo: 2
  __destruct: 4
  __get: 2
  __invoke: 3
  __isset: 2
  __serialize: 2
  __set: 2
  __set_state: 2
  __sleep: 2
  __toString: 2
  __unserialize: 2
  __unset: 2
  __wakeup: 2
  __construct: 1
  __toString: 50
draining: null
  __toString: 1
