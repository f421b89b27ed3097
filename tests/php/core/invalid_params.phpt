--TEST--
Wrong arguments of zorvanta_enable, zorvanta_disable and zorvanta_set_attribute raise the engine's argument error, then the fixed E_ERROR message (each case in its own process, a span active)
--FILE--
<?php
// call => [the uncaught argument error, the fixed message after it]
$cases = [
    'zorvanta_enable()' => [
        'ArgumentCountError: zorvanta_enable() expects at least 1 argument, 0 given',
        'zorvanta_enable(): zorvanta_enable: Invalid parameters, expected a string <span_name> and an optional long <flags>',
    ],
    'zorvanta_enable([])' => [
        'TypeError: zorvanta_enable(): Argument #1 ($spanName) must be of type string, array given',
        'zorvanta_enable(): zorvanta_enable: Invalid parameters, expected a string <span_name> and an optional long <flags>',
    ],
    'zorvanta_enable("a", "x")' => [
        'TypeError: zorvanta_enable(): Argument #2 ($flags) must be of type int, string given',
        'zorvanta_enable(): zorvanta_enable: Invalid parameters, expected a string <span_name> and an optional long <flags>',
    ],
    'zorvanta_disable()' => [
        'ArgumentCountError: zorvanta_disable() expects exactly 1 argument, 0 given',
        'zorvanta_disable(): zorvanta_disable: Invalid parameters, expected a string <span_name>',
    ],
    'zorvanta_set_attribute("k")' => [
        'ArgumentCountError: zorvanta_set_attribute() expects exactly 2 arguments, 1 given',
        'zorvanta_set_attribute(): zorvanta_set_attribute: Invalid parameters, expected a string <key> and a string <value>',
    ],
];
$base = tempnam(sys_get_temp_dir(), 'zvarg');
$file = "$base.php";
foreach ($cases as $call => [$error, $fatal]) {
    file_put_contents($file, "<?php\nzorvanta_enable(\"keep\", 8);\n$call;\necho \"not reached\\n\";\n");
    $cmd = [PHP_BINARY, '-n', '-d', 'extension=' . getenv('ZORVANTA_MODULE'), $file];
    $p = proc_open($cmd, [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
    $out = stream_get_contents($pipes[1]) . stream_get_contents($pipes[2]);
    $code = proc_close($p);
    $want = "\nWarning: Uncaught $error in $file:3\nStack trace:\n#0 $file(3): " . strstr($call, '(', true)
        . "(%A)\n#1 {main}\n  thrown in $file on line 3\n\nFatal error: $fatal in $file on line 3\n";
    $pattern = '/^' . str_replace('%A', '.*', preg_quote($want, '/')) . '$/s';
    $ok = $code === 255 && preg_match($pattern, $out) === 1;
    echo $call, ': ', $ok ? 'as expected' : "exit $code, output:\n$out", "\n";
}
unlink($file);
unlink($base);
?>
--EXPECT--
zorvanta_enable(): as expected
zorvanta_enable([]): as expected
zorvanta_enable("a", "x"): as expected
zorvanta_disable(): as expected
zorvanta_set_attribute("k"): as expected
