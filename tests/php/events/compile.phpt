--TEST--
File compilations: include, require, include_once and a file with a parse error are counted once each and timed; eval and a cached file are no compilation; the cap at 100
--FILE--
<?php
require __DIR__ . '/../include/events.inc';
$dir = zv_temp_dir();
foreach (['inc', 'req', 'once', 'twice', 'before', 'other'] as $name) {
    file_put_contents("$dir/$name.php", "<?php return '$name';\n");
}
file_put_contents("$dir/broken.php", "<?php\nfunction broken( {\n");
$big = "<?php\n";
for ($i = 0; $i < 4000; $i++) $big .= "function big_$i(\$a, \$b) { return \$a * $i + \$b . 'text $i'; }\n";
file_put_contents("$dir/big.php", $big);

include "$dir/before.php";                      // no span yet
zorvanta_enable("other flags", ZORVANTA_FLAG_ERRORS);
include "$dir/other.php";                       // the active span does not ask for compiles
zorvanta_enable("c", ZORVANTA_FLAG_FILE_COMPILATION);
include "$dir/inc.php";
require "$dir/req.php";
include_once "$dir/once.php";
include_once "$dir/once.php";                   // already included: no compile
require "$dir/twice.php";
require "$dir/twice.php";                       // compiled again, unless OPcache has it
try { include "$dir/broken.php"; } catch (ParseError $e) { echo "ParseError: ", $e->getMessage(), "\n"; }
echo eval("return 'evaluated';"), "\n";         // eval compiles a string, not a file
require "$dir/big.php";
echo big_3999(1, 2), "\n";
zorvanta_disable("c");
zorvanta_disable("other flags");

$e = zv_events();
echo "opcache: ", zv_opcache_on() === (getenv('ZORVANTA_EXPECT_OPCACHE') === '1') ? "as the run expects" : "not as the run expects", "\n";
$twice = zv_opcache_on() ? 1 : 2;
echo "cc: ", $e['cc'] === 5 + $twice ? "ok" : "unexpected {$e['cc']}", "\n";
echo "ct: ", $e['ct'] > 0 ? "positive" : "zero", "\n";
echo "files: ", implode(" ", array_map('basename', $e['cf'])), "\n";
echo "keys: ", implode(",", array_keys($e)), "\n";

// 150 compiled files: all counted, the first 100 names kept.
zorvanta_reset();
zorvanta_enable("cap", ZORVANTA_FLAG_FILE_COMPILATION);
for ($i = 0; $i < 150; $i++) {
    file_put_contents("$dir/f$i.php", "<?php return $i;\n");
    include "$dir/f$i.php";
}
$e = zv_events();
echo "cap: {$e['cc']} counted, ", count($e['cf']), " names, last ", basename(end($e['cf'])), "\n";
?>
--EXPECTF--
ParseError: syntax error, unexpected token "{", expecting variable
evaluated
4001text 3999
opcache: as the run expects
cc: ok
ct: positive
files: inc.php req.php once.php twice.php %Sbroken.php big.php
keys: cc,ct,cf
cap: 150 counted, 100 names, last f99.php
