--TEST--
Exceptions: thrown by user code and by internal functions, caught ones too; odd "line" and "message" values; the handlers see the same objects; the cap at 100
--FILE--
<?php
require __DIR__ . '/../include/events.inc';

class OddLine extends Exception {
    public function __construct($line, $message = "odd") { parent::__construct($message); $this->line = $line; }
}
class ArrayMessage extends Exception {
    public function __construct() { parent::__construct("replaced"); $this->message = ["not", "text"]; }
}
class ByReference extends Exception {
    public $keep = [];
    public function __construct() {
        parent::__construct("by reference");
        $this->keep[] = &$this->message;   // references are not followed
        $this->keep[] = &$this->line;
    }
}
class NoMessage extends Exception {
    public function __construct() { parent::__construct("gone"); unset($this->message); }
    public function __get($name) { echo "__get($name) must not run\n"; return "from getter"; }
}

try { throw new RuntimeException("before any span"); } catch (Exception $e) {}
zorvanta_enable("x", ZORVANTA_FLAG_EXCEPTIONS);
try { throw new RuntimeException("user code", 3); } catch (Exception $e) {}
try { intdiv(1, 0); } catch (DivisionByZeroError $e) {}                  // thrown inside an internal function
try { str_repeat("x", -1); } catch (ValueError $e) {}
try { json_decode("{", false, 512, JSON_THROW_ON_ERROR); } catch (JsonException $e) {}
foreach ([-1, 4294967296, 4294967295, "12"] as $line) {   // "line" is an int property: "12" becomes 12
    try { throw new OddLine($line); } catch (OddLine $e) {}
}
try { throw new ArrayMessage(); } catch (ArrayMessage $e) {}
try { throw new NoMessage(); } catch (NoMessage $e) {}
try { throw new ByReference(); } catch (ByReference $e) {}

// A rethrow is a second throw; the caller's handler gets the same object.
$first = new InvalidArgumentException("rethrown");
try { try { throw $first; } catch (Exception $e) { throw $e; } } catch (Exception $e) { var_dump($e === $first); }
zorvanta_disable("x");
try { throw new RuntimeException("after the span"); } catch (Exception $e) {}

$e = zv_events();
echo "xc: {$e['xc']}\n";
zv_print_exception_samples($e);
echo "keys: ", implode(",", array_keys($e)), "\n";

// 130 exceptions: all counted, the first 100 sampled.
zorvanta_reset();
zorvanta_enable("cap", ZORVANTA_FLAG_EXCEPTIONS);
for ($i = 0; $i < 130; $i++) { try { throw new Exception("n$i"); } catch (Exception $e) {} }
$e = zv_events();
echo "cap: {$e['xc']} counted, ", count($e['xs']), " sampled, last ", end($e['xs'])['message'], "\n";
?>
--EXPECT--
bool(true)
xc: 13
  RuntimeException 'user code' exceptions.php:25
  DivisionByZeroError 'Division by zero' exceptions.php:26
  ValueError 'str_repeat(): Argument #2 ($times) must be greater than or equal to 0' exceptions.php:27
  JsonException 'Syntax error' exceptions.php:28
  OddLine 'odd' exceptions.php:0
  OddLine 'odd' exceptions.php:0
  OddLine 'odd' exceptions.php:4294967295
  OddLine 'odd' exceptions.php:12
  ArrayMessage '' exceptions.php:32
  NoMessage '' exceptions.php:33
  ByReference '' exceptions.php:0
  InvalidArgumentException 'rethrown' exceptions.php:37
  InvalidArgumentException 'rethrown' exceptions.php:37
keys: xc,xs
cap: 130 counted, 100 sampled, last n99
