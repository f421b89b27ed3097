--TEST--
Calls by name through the core's call helper: results, no argument or one, NUL bytes, failed calls (no result, no exception)
--ENV--
ZORVANTA_CALLTREE_THRESHOLD_US=0
--FILE--
<?php
require __DIR__ . '/../php/include/doc.inc';
$calls = 0;
function counted($x = null) {
    global $calls;
    $calls++;
    return $x === null ? 'no argument' : ['got' => $x];
}
function nothing(): void {}
function thrower() { throw new DomainException('from the callee'); }
class K { static function twice($x) { return $x * 2; } }

$cases = [
    ['strtoupper', ['abc']],
    ['counted', []],
    ['counted', [[1, 2]]],
    ['nothing', []],
    ['K::twice', [21]],
    ["counted\0tail", []],
    ["\0", []],
    ['no_such_function', []],
    ['str_repeat', ['x']],
    ['thrower', []],
];
foreach ($cases as [$name, $args]) {
    $before = $calls;
    try {
        $out = json_encode(zorvanta_test_call($name, ...$args));
    } catch (Throwable $e) {
        $out = get_class($e) . ': ' . $e->getMessage();
    }
    printf("%s(%s) -> %s; calls of counted: %d\n", json_encode($name),
           implode(', ', array_map('json_encode', $args)), $out, $calls - $before);
}

$arg = ['shared' => str_repeat('v', 3)];
zorvanta_test_call('counted', $arg);
echo "argument kept: ", json_encode($arg), "\n";

// Calls made by name reach the observers like any other call.
zorvanta_enable('s', 2);
zorvanta_test_call('counted', 1);
zorvanta_test_call("counted\0", 1);
zorvanta_disable('s');
zv_print_paths(zv_paths(zv_doc(), 's', '/^counted$/'));
?>
--EXPECT--
"strtoupper"("abc") -> "ABC"; calls of counted: 0
"counted"() -> "no argument"; calls of counted: 1
"counted"([1,2]) -> {"got":[1,2]}; calls of counted: 1
"nothing"() -> null; calls of counted: 0
"K::twice"(21) -> 42; calls of counted: 0
"counted\u0000tail"() -> null; calls of counted: 0
"\u0000"() -> null; calls of counted: 0
"no_such_function"() -> null; calls of counted: 0
"str_repeat"("x") -> null; calls of counted: 0
"thrower"() -> null; calls of counted: 0
argument kept: {"shared":"vvv"}
zorvanta_test_call>counted 1
