--TEST--
Fatal errors inside a span (a compile that fails and E_USER_ERROR) in one request of the built-in web server: its shutdown functions and the next requests find a consistent profiler
--SKIPIF--
<?php if (!function_exists('proc_open')) die('skip proc_open missing'); ?>
--FILE--
<?php
require __DIR__ . '/../include/events.inc';
$root = zv_temp_dir();
$inc = var_export(realpath(__DIR__ . '/../include/events.inc'), true);
$report = <<<PHP
function report(string \$label) {
    \$e = zv_events();
    \$first = \$e['esa'][0] ?? null;
    echo "\$label: cc ", \$e['cc'] ?? 0, ", errors ", json_encode(\$e['es'] ?? null),
        \$first ? ", first: {\$first['severity']} " . strtok(\$first['message'], "(") : "", "\\n";
}
PHP;
file_put_contents("$root/redeclare.php", "<?php\nfunction already_there() { return 2; }\n");
file_put_contents("$root/compile_fatal.php", <<<PHP
<?php
require $inc;
$report
function already_there() { return 1; }
register_shutdown_function(function () { report("compile fatal, shutdown"); });
zorvanta_enable("s", ZORVANTA_FLAG_ERRORS | ZORVANTA_FLAG_FILE_COMPILATION | ZORVANTA_FLAG_WALL_TIME);
include __DIR__ . "/redeclare.php";
already_there();
echo "not reached\\n";
PHP);
file_put_contents("$root/user_fatal.php", <<<PHP
<?php
require $inc;
$report
function deep(\$n) { if (\$n === 0) trigger_error("deep fatal", E_USER_ERROR); deep(\$n - 1); }
register_shutdown_function(function () { report("user fatal, shutdown"); });
zorvanta_enable("s", ZORVANTA_FLAG_ERRORS | ZORVANTA_FLAG_WALL_TIME);
deep(20);
PHP);
file_put_contents("$root/next.php", <<<PHP
<?php
require $inc;
$report
echo "next: flags ", zorvanta_get_flags(), ", e ", json_encode(zv_doc()['e'] ?? null), "\\n";
zorvanta_enable("n", ZORVANTA_FLAG_ERRORS);
@trigger_error("fresh", E_USER_NOTICE);
zorvanta_disable("n");
report("next");
PHP);

// A free loopback port.
$probe = stream_socket_server("tcp://127.0.0.1:0");
$port = (int)substr(strrchr(stream_socket_get_name($probe, false), ':'), 1);
fclose($probe);
$cmd = [getenv('ZORVANTA_PHP'), '-n', '-d', 'extension=' . getenv('ZORVANTA_MODULE'), '-d', 'display_errors=0',
        '-S', "127.0.0.1:$port", '-t', $root];
$server = proc_open($cmd, [0 => ['file', '/dev/null', 'r'], 1 => ['file', '/dev/null', 'w'], 2 => ['file', '/dev/null', 'w']], $pipes);
for ($i = 0; $i < 200 && !@fsockopen("127.0.0.1", $port); $i++) usleep(50000);

$ctx = stream_context_create(['http' => ['ignore_errors' => true, 'timeout' => 30]]);
foreach (['compile_fatal', 'next', 'user_fatal', 'next'] as $page) {
    echo file_get_contents("http://127.0.0.1:$port/$page.php", false, $ctx);
}
proc_terminate($server);   // SIGTERM to the server's own process id (no shell in between)
proc_close($server);
?>
--EXPECT--
compile fatal, shutdown: cc 1, errors {"error":1}, first: error Cannot redeclare already_there
next: flags 0, e null
next: cc 0, errors {"notice":1}, first: notice fresh
user fatal, shutdown: cc 0, errors {"error":1}, first: error deep fatal
next: flags 0, e null
next: cc 0, errors {"notice":1}, first: notice fresh
