--TEST--
Engine values to owned values: leaves, array keys, holes, references, invalid UTF-8, nesting bound
--FILE--
<?php
$fp = fopen('php://memory', 'r');
$leaves = [
    'null' => null, 'true' => true, 'false' => false,
    'int' => -42, 'int max' => PHP_INT_MAX,
    'double' => 1.5, 'double whole' => 100.0, 'double tiny' => 1e-7, 'minus zero' => -0.0,
    'nan' => NAN, 'minus inf' => -INF,
    'escapes' => "q\"b\\n\n\t\x01", 'NUL inside' => "a\0b", 'utf-8' => "\u{e9}\u{20ac}",
    'invalid utf-8' => "ok\xff", 'cut utf-8' => "\xe2\x82", 'surrogate' => "\xed\xa0\x80",
    'object' => new stdClass, 'closure' => fn () => 1, 'resource' => $fp, 'empty array' => [],
];
// The Display column as JSON, so that control bytes stay visible.
function text(string $s): string { return json_encode($s, JSON_UNESCAPED_UNICODE | JSON_UNESCAPED_SLASHES); }
foreach ($leaves as $what => $v) {
    printf("%-13s %s | %s\n", $what, zorvanta_test_value($v), text(zorvanta_test_display($v)));
}

function show(string $what, array $v): void {
    echo "$what:\n";
    foreach (zorvanta_test_entries($v) as [$key, $debug, $display]) {
        echo "  ", text($key), " => $debug | ", text($display), "\n";
    }
}

$packed = ['a', 'b', 'c', 'd'];
unset($packed[1], $packed[3]);
show('packed with holes', $packed);

show('integer keys', [5 => 'five', -1 => 'minus one', PHP_INT_MIN => 'min', 'x' => 'ex']);

$hash = ['k1' => 1, 'k2' => 2, 'k3' => 3];
unset($hash['k2']);
show('hash with a deleted element', $hash);

$target = 'target';
$refs = [&$target, 'plain', [1]];
$alone = &$refs[2];
unset($alone);              // still a reference, now with one holder
show('references', $refs);

show('invalid UTF-8 keys', ["\xff" => 'first', 'ok' => 'kept', "\xfe\xfe" => 'second', "a\0b" => 'nul key']);

show('nested', ['in' => ['deeper' => [7]], 'obj' => new stdClass, 'res' => $fp]);

function nest(int $levels) {
    $v = 'leaf';
    for ($i = 0; $i < $levels; $i++) $v = [$v];
    return $v;
}
foreach ([63, 64, 65, 1000] as $n) {
    $d = zorvanta_test_value(nest($n));
    printf("%d levels: %d arrays, leaf %s\n", $n, substr_count($d, 'Array('), str_contains($d, 'leaf') ? 'kept' : 'cut');
}

$keys = array_column(zorvanta_test_entries(range(0, 19999)), 0);
sort($keys, SORT_NUMERIC);
echo count($keys), " entries, keys ", $keys === array_map('strval', range(0, 19999)) ? "0 to 19999" : "differ", "\n";
?>
--EXPECT--
null          Null | "NULL"
true          Bool(true) | "true"
false         Bool(false) | "false"
int           Long(-42) | "-42"
int max       Long(9223372036854775807) | "9223372036854775807"
double        Double(1.5) | "1.5"
double whole  Double(100.0) | "100"
double tiny   Double(0.0000001) | "0.0000001"
minus zero    Double(-0.0) | "-0"
nan           Double(NaN) | "NaN"
minus inf     Double(-inf) | "-inf"
escapes       String("q\"b\\n\n\t\u{1}") | "q\"b\\n\n\t\u0001"
NUL inside    String("a\u{0}b") | "a\u0000b"
utf-8         String("é€") | "é€"
invalid utf-8 String("") | ""
cut utf-8     String("") | ""
surrogate     String("") | ""
object        Object | "Object"
closure       Object | "Object"
resource      Resource | "Resource"
empty array   Array({}) | "Array"
packed with holes:
  "0" => String("a") | "a"
  "2" => String("c") | "c"
integer keys:
  "18446744073709551615" => String("minus one") | "minus one"
  "5" => String("five") | "five"
  "9223372036854775808" => String("min") | "min"
  "x" => String("ex") | "ex"
hash with a deleted element:
  "k1" => Long(1) | "1"
  "k3" => Long(3) | "3"
references:
  "0" => Reference(..) | "Reference to an engine reference"
  "1" => String("plain") | "plain"
  "2" => Reference(..) | "Reference to an engine reference"
invalid UTF-8 keys:
  "" => String("second") | "second"
  "a\u0000b" => String("nul key") | "nul key"
  "ok" => String("kept") | "kept"
nested:
  "in" => Array({"deeper": Array({"0": Long(7)})}) | "Array"
  "obj" => Object | "Object"
  "res" => Resource | "Resource"
63 levels: 63 arrays, leaf kept
64 levels: 64 arrays, leaf kept
65 levels: 65 arrays, leaf cut
1000 levels: 65 arrays, leaf cut
20000 entries, keys 0 to 19999
