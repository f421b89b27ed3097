--TEST--
Fatal errors of other kinds inside a span: an uncaught ParseError of an included file (reported as E_PARSE with the don't-bail bit, so "error"), and an exhausted memory limit
--INI--
memory_limit=64M
--FILE--
<?php
require __DIR__ . '/../include/events.inc';
$dir = zv_temp_dir();
file_put_contents("$dir/broken.php", "<?php\n\$x = ;\n");
file_put_contents("$dir/child.php", '<?php
require ' . var_export(realpath(__DIR__ . '/../include/events.inc'), true) . ';
register_shutdown_function(function () {
    $e = zv_events();
    echo "\n", json_encode($e["es"]), " cc ", $e["cc"] ?? 0, " xc ", $e["xc"] ?? 0, ": ",
        rtrim(strtok($e["esa"][0]["message"], "(,")), "\n";
});
zorvanta_enable("s", ZORVANTA_FLAG_ERRORS | ZORVANTA_FLAG_EXCEPTIONS | ZORVANTA_FLAG_FILE_COMPILATION);
if ($argv[1] === "parse") include ' . var_export("$dir/broken.php", true) . ';
else str_repeat("x", 64 << 20);
');
foreach (['parse', 'memory'] as $kind) {
    $cmd = [getenv('ZORVANTA_PHP'), '-n', '-d', 'extension=' . getenv('ZORVANTA_MODULE'), '-d', 'memory_limit=64M',
            '-d', 'display_errors=0', "$dir/child.php", $kind];
    // Under USE_ZEND_ALLOC=0 (valgrind runs) the limit holds only with tracked allocations.
    $p = proc_open($cmd, [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, null, getenv() + ['USE_TRACKED_ALLOC' => '1']);
    echo $kind, ":", stream_get_contents($pipes[1]), stream_get_contents($pipes[2]);
    echo "exit ", proc_close($p), "\n";
}
?>
--EXPECT--
parse:
{"error":1} cc 1 xc 1: syntax error
exit 255
memory:
{"error":1} cc 0 xc 0: Allowed memory size of 67108864 bytes exhausted
exit 255
