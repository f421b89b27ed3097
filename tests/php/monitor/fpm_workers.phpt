--TEST--
PHP-FPM with the module: workers forked from a master whose monitor runs serve requests with their own monitor, process list and host information, are replaced after their request limit, and everything exits cleanly on a graceful stop
--SKIPIF--
<?php
// Under a memory checker every worker would run inside it as well.
if (getenv('USE_ZEND_ALLOC') === '0') die('skip php-fpm workers under valgrind would take far too long');
// The FPM of the PHP under test: <prefix>/sbin/php-fpm with the suffix of its
// CLI binary (Debian: /usr/bin/php8.2 and /usr/sbin/php-fpm8.2; make install:
// <prefix>/bin/php and <prefix>/sbin/php-fpm). Another PHP's FPM would load a
// module built for other headers.
$php = getenv('ZORVANTA_PHP') ?: PHP_BINARY;
$fpm = dirname($php, 2) . '/sbin/php-fpm' . substr(basename($php), 3);
if (!is_executable($fpm)) die("skip no $fpm (Debian: php" . PHP_MAJOR_VERSION . '.' . PHP_MINOR_VERSION . "-fpm; from source: configure --enable-fpm)");
?>
--FILE--
<?php
require __DIR__ . '/../include/doc.inc';

$php = getenv('ZORVANTA_PHP') ?: PHP_BINARY;
$fpm = dirname($php, 2) . '/sbin/php-fpm' . substr(basename($php), 3);
$dir = sys_get_temp_dir() . '/zv-fpm-' . getmypid();
@mkdir($dir);
$probe = stream_socket_server('tcp://127.0.0.1:0');
$port = (int)substr(strrchr(stream_socket_get_name($probe, false), ':'), 1);
fclose($probe);
$root = function_exists('posix_geteuid') ? posix_geteuid() === 0 : trim((string)shell_exec('id -u')) === '0';

// Three workers, each replaced after 8 requests; the environment (the dump
// tool's path) passes through to them.
file_put_contents("$dir/fpm.conf", "[global]\nerror_log = $dir/fpm.log\ndaemonize = no\npid = $dir/fpm.pid\n"
    . "[www]\nlisten = 127.0.0.1:$port\npm = static\npm.max_children = 3\npm.max_requests = 8\nclear_env = no\n"
    . ($root ? "user = root\ngroup = root\n" : ''));
// A request: a span with flags 0 (every feature, the process list among
// them), some calls, a pause in which the process sampler refreshes, the
// document.
file_put_contents("$dir/request.php", '<?php
zorvanta_enable("request", 0);
$n = 0;
for ($i = 0; $i < 2000; $i++) $n += strlen(str_repeat("x", $i % 64));
usleep(100000);
$doc = zorvanta_get_data();
zorvanta_disable("request");
echo getmypid(), "\n", base64_encode($doc);
');

$argv = [$fpm, '-n', '-d', 'extension=' . getenv('ZORVANTA_MODULE'), '-y', "$dir/fpm.conf", '-F'];
if ($root) $argv[] = '-R';
$master = proc_open($argv, [0 => ['file', '/dev/null', 'r'], 1 => ['file', "$dir/out.log", 'a'], 2 => ['file', "$dir/out.log", 'a']], $pipes);
// Whatever happens below, the master (and with it its workers) goes.
register_shutdown_function(function () use ($master) {
    if (is_resource($master) && proc_get_status($master)['running']) proc_terminate($master, 9);
});

// A minimal FastCGI client: one request per connection.
function fcgi_record(int $type, string $body): string {
    return pack('CCnnCx', 1, $type, 1, strlen($body), 0) . $body;
}
function fcgi_pair(string $k, string $v): string {
    $len = fn ($s) => strlen($s) < 128 ? chr(strlen($s)) : pack('N', strlen($s) | 0x80000000);
    return $len($k) . $len($v) . $k . $v;
}
function fcgi_get(int $port, string $script): ?string {
    $c = @stream_socket_client("tcp://127.0.0.1:$port", $errno, $errstr, 5);
    if (!$c) return null;
    stream_set_timeout($c, 30);
    $params = '';
    foreach (['SCRIPT_FILENAME' => $script, 'SCRIPT_NAME' => '/' . basename($script), 'REQUEST_METHOD' => 'GET',
              'QUERY_STRING' => '', 'SERVER_PROTOCOL' => 'HTTP/1.1', 'GATEWAY_INTERFACE' => 'CGI/1.1'] as $k => $v) {
        $params .= fcgi_pair($k, $v);
    }
    fwrite($c, fcgi_record(1, pack('nCx5', 1, 0)) . fcgi_record(4, $params) . fcgi_record(4, '') . fcgi_record(5, ''));
    $out = '';
    while (!feof($c)) {
        $h = fread($c, 8);
        if (strlen($h) < 8) break;
        $r = unpack('Cversion/Ctype/nid/nlength/Cpadding', $h);
        $body = '';
        while (strlen($body) < $r['length'] + $r['padding'] && !feof($c)) $body .= fread($c, $r['length'] + $r['padding'] - strlen($body));
        if ($r['type'] === 6) $out .= substr($body, 0, $r['length']);
        if ($r['type'] === 3) break;
    }
    fclose($c);
    $at = strpos($out, "\r\n\r\n");
    return $at === false ? null : substr($out, $at + 4);
}

$up = false;
for ($i = 0; $i < 200 && !$up; $i++) {
    $c = @stream_socket_client("tcp://127.0.0.1:$port", $errno, $errstr, 0.2);
    if ($c) { fclose($c); $up = true; } else usleep(50000);
}
echo $up ? "php-fpm up\n" : "php-fpm did not start: " . @file_get_contents("$dir/out.log") . @file_get_contents("$dir/fpm.log") . "\n";

$workers = [];
$bad = [];
$with_p = $with_s = 0;
for ($r = 0; $r < 48 && $up; $r++) {
    $body = fcgi_get($port, "$dir/request.php");
    [$pid, $b64] = explode("\n", (string)$body, 2) + [1 => ''];
    $bytes = base64_decode($b64, true);
    if (!preg_match('/^\d+$/', $pid) || $bytes === false || $bytes === '') { $bad[] = "request $r: " . substr((string)$body, 0, 200); continue; }
    $doc = zv_decode($bytes);
    $workers[$pid] = true;
    // Started once by the master (counters survive the fork), once by the worker.
    if ($doc['d']['worker_starts'] !== 2) $bad[] = "request $r: worker_starts {$doc['d']['worker_starts']}";
    if (isset($doc['s'])) {
        $with_s++;
        if ($doc['s']['host_name'] !== php_uname('n')) $bad[] = "request $r: host_name {$doc['s']['host_name']}";
    }
    if (isset($doc['p'])) {
        $with_p++;
        foreach ($doc['p'] as $rec) {
            if (count($rec) !== 7) $bad[] = "request $r: record of " . count($rec) . " entries";
        }
    }
}
echo count($bad), " bad responses\n";
foreach (array_slice($bad, 0, 5) as $line) echo $line, "\n";
// 48 requests, at most 8 per worker: at least 6 workers served.
echo count($workers) >= 6 ? "at least 6 workers served\n" : count($workers) . " workers served\n";
// Each worker's documents carry its list and its host information once
// its own threads have produced them (the first request of a worker may
// come too early for either).
echo $with_p >= 24 ? "most documents have \"p\"\n" : "$with_p documents have \"p\"\n";
echo $with_s >= 24 ? "most documents have \"s\"\n" : "$with_s documents have \"s\"\n";

// A graceful stop: the master stops its workers and ends, within seconds.
proc_terminate($master, 3);  // SIGQUIT
$deadline = microtime(true) + 20;
do {
    $st = proc_get_status($master);
    if (!$st['running']) break;
    usleep(20000);
} while (microtime(true) < $deadline);
if ($st['running']) {
    echo "master still running after 20 s\n";
    proc_terminate($master, 9);
} else {
    echo "master exited: ", $st['signaled'] ? 'signal ' . $st['termsig'] : 'code ' . $st['exitcode'], "\n";
}
proc_close($master);
$log = (string)@file_get_contents("$dir/fpm.log");
$exits = preg_match_all('/child \d+ exited with code 0/', $log);
echo $exits >= 3 ? "workers exited with code 0\n" : "$exits workers exited with code 0\n";
// A worker stopped by the graceful stop's own signal is not abnormal.
preg_match_all('/child \d+ exited (on signal (?!3 \(SIGQUIT\))|with code [1-9]).*/', $log, $m);
echo count($m[0]), " workers ended abnormally\n";
foreach (array_slice($m[0], 0, 5) as $line) echo $line, "\n";
foreach (glob("$dir/*") as $f) unlink($f);
rmdir($dir);
?>
--EXPECT--
php-fpm up
0 bad responses
at least 6 workers served
most documents have "p"
most documents have "s"
master exited: code 0
workers exited with code 0
0 workers ended abnormally
