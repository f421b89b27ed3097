--TEST--
Display names: methods by class, closures by scope, first-class callables by function; freed closures' addresses reused
--ENV--
ZORVANTA_CALLTREE_THRESHOLD_US=0
--FILE--
<?php
namespace App;
require __DIR__ . '/../include/doc.inc';

class A { public function make() { return function () { return 1; }; } }
class B { public function make() { return function () { return 2; }; } }
function plain() { return 3; }
function zorvanta_enable() { return 4; }   // a user function of that name is observed
class C { public static function zorvanta_enable() { return 5; } }
class T { public function __call($name, $args) { return 6; } }   // calls of missing methods go through a trampoline

\zorvanta_enable("s", 2);
for ($i = 0; $i < 3; $i++) {
    // Each closure is freed before the next is made, so the engine hands
    // the same address to closures of different classes and functions.
    $c = (new A())->make(); $c(); unset($c);
    $d = (new B())->make(); $d(); unset($d);
    $e = \strtoupper(...); $e("x"); unset($e);
    $p = plain(...); $p(); unset($p);
}
zorvanta_enable();
C::zorvanta_enable();
(new T())->missing();
\zorvanta_disable("s");
zv_print_paths(zv_paths(zv_doc(), 's'));
?>
--EXPECT--
App\A::App\{closure} 3
App\A::make 3
App\B::App\{closure} 3
App\B::make 3
App\C::zorvanta_enable 1
App\T::__call 1
App\plain 3
App\zorvanta_enable 1
strtoupper 3
