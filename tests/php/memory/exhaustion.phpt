--TEST--
Memory exhaustion inside a tracked call: the same fatal error as without the profiler, and the next request in the same server process starts clean
--ENV--
ZORVANTA_CALLTREE_THRESHOLD_US=0
--INI--
pcre.jit=0
--FILE--
<?php
// PHP's built-in web server, with the module, on a free loopback port.
$probe = stream_socket_server('tcp://127.0.0.1:0');
$port = (int)substr(strrchr(stream_socket_get_name($probe, false), ':'), 1);
fclose($probe);
$env = getenv();   // the dump tool's path and, in valgrind runs, USE_ZEND_ALLOC=0
// On the system allocator the memory limit holds only with tracked allocations.
if (($env['USE_ZEND_ALLOC'] ?? '') === '0') $env['USE_TRACKED_ALLOC'] = '1';
unset($env['LD_PRELOAD']);   // a memory checker's preload is for this process only
$server = proc_open([getenv('ZORVANTA_PHP'), '-n', '-d', 'extension=' . getenv('ZORVANTA_MODULE'),
                     '-d', 'display_errors=1', '-d', 'html_errors=0', '-d', 'log_errors=0',
                     '-S', "127.0.0.1:$port", '-t', __DIR__ . '/exhaustion_docroot'],
                    [0 => ['file', '/dev/null', 'r'], 1 => ['file', '/dev/null', 'w'], 2 => ['file', '/dev/null', 'w']],
                    $pipes, null, $env);
$pid = proc_get_status($server)['pid'];
for ($i = 0; $i < 200; $i++) {
    $c = @fsockopen('127.0.0.1', $port, $errno, $errstr, 0.1);
    if ($c) { fclose($c); break; }
    usleep(50000);
}
function get($port, $path) {
    $ctx = stream_context_create(['http' => ['ignore_errors' => true, 'timeout' => 60]]);
    $body = file_get_contents("http://127.0.0.1:$port/$path", false, $ctx);
    return trim(preg_replace('/ in \S+ on line \d+/', ' in FILE on line N', (string)$body));
}
try {
    $plain = get($port, 'oom.php');
    $profiled = get($port, 'oom.php?profile=1');
    echo $plain, "\n";
    echo $profiled === $plain ? "same error with the profiler\n" : "differs: $profiled\n";
    echo get($port, 'after.php'), "\n";
    echo get($port, 'oom.php?profile=1') === $plain ? "same again\n" : "differs\n";
    echo get($port, 'after.php'), "\n";
} finally {
    proc_terminate($server);
    proc_close($server);
}
?>
--EXPECTF--
Fatal error: Allowed memory size of 8388608 bytes exhausted (tried to allocate %d bytes) in FILE on line N
same error with the profiler
f: alloc=104 freed=104 net=0 peak=104 count=1
memory in use: small
same again
f: alloc=104 freed=104 net=0 peak=104 count=1
memory in use: small
