<?php
// CPU an idle PHP-FPM pool uses: a master and WORKERS static workers on a
// loopback port, each worker first serving requests (a profiled stretch
// each, when the module is loaded), then the pool left idle for SECONDS.
// Prints: "<ticks> <run time ns> <processes>" summed over the master and its
// workers (utime+stime from /proc/<pid>/stat, schedstat of their threads).
//   php fpm_pool.php PHP-FPM MODULE-OR-EMPTY WORKERS SECONDS
[, $fpm, $module, $workers, $seconds] = $argv;
$workers = (int)$workers;
$dir = sys_get_temp_dir() . '/zv-fpm-bench-' . getmypid();
@mkdir($dir);
$probe = stream_socket_server('tcp://127.0.0.1:0');
$port = (int)substr(strrchr(stream_socket_get_name($probe, false), ':'), 1);
fclose($probe);
$root = trim((string)shell_exec('id -u')) === '0';
file_put_contents("$dir/fpm.conf", "[global]\nerror_log = $dir/fpm.log\ndaemonize = no\npid = $dir/fpm.pid\n"
    . "[www]\nlisten = 127.0.0.1:$port\npm = static\npm.max_children = $workers\nclear_env = no\n"
    . ($root ? "user = root\ngroup = root\n" : ''));
file_put_contents("$dir/request.php", '<?php
if (function_exists("zorvanta_enable")) zorvanta_enable("request", 2);
$n = 0;
for ($i = 0; $i < 2000; $i++) $n += strlen(str_repeat("x", $i % 64));
if (function_exists("zorvanta_enable")) { zorvanta_get_data(); zorvanta_disable("request"); }
echo getmypid();
');
$args = [$fpm, '-n'];
if ($module !== '') array_push($args, '-d', "extension=$module");
array_push($args, '-y', "$dir/fpm.conf", '-F');
if ($root) $args[] = '-R';
$master = proc_open($args, [0 => ['file', '/dev/null', 'r'], 1 => ['file', "$dir/out.log", 'a'], 2 => ['file', "$dir/out.log", 'a']], $pipes);
$mpid = proc_get_status($master)['pid'];

function fcgi_record(int $type, string $body): string {
    return pack('CCnnCx', 1, $type, 1, strlen($body), 0) . $body;
}
function fcgi_get(int $port, string $script): ?string {
    $c = @stream_socket_client("tcp://127.0.0.1:$port", $errno, $errstr, 5);
    if (!$c) return null;
    stream_set_timeout($c, 30);
    $params = '';
    foreach (['SCRIPT_FILENAME' => $script, 'REQUEST_METHOD' => 'GET', 'SERVER_PROTOCOL' => 'HTTP/1.1',
              'GATEWAY_INTERFACE' => 'CGI/1.1'] as $k => $v) {
        $params .= chr(strlen($k)) . chr(strlen($v)) . $k . $v;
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
    return $out;
}

// Requests until every worker has served some (FastCGI spreads them).
$served = [];
$deadline = microtime(true) + 30;
while (count($served) < $workers && microtime(true) < $deadline) {
    $out = fcgi_get($port, "$dir/request.php");
    if ($out === null) { usleep(20000); continue; }
    if (preg_match('/(\d+)\s*$/', $out, $m)) $served[$m[1]] = true;
}

// The fields of /proc/<pid>/stat after the command name (state first), or
// null when the process is gone.
function stat_fields(int $pid): ?array {
    $s = @file_get_contents("/proc/$pid/stat");
    return $s === false ? null : explode(' ', substr($s, strrpos($s, ')') + 2));
}
function children(int $pid): array {
    $kids = [];
    foreach (glob('/proc/[0-9]*', GLOB_ONLYDIR) as $d) {
        $rest = stat_fields((int)basename($d));
        if ($rest !== null && (int)$rest[1] === $pid) $kids[] = (int)basename($d);
    }
    return $kids;
}
function cpu(array $pids): array {
    $ticks = 0;
    $ns = 0;
    foreach ($pids as $p) {
        $rest = stat_fields($p);
        if ($rest === null) continue;
        $ticks += (int)$rest[11] + (int)$rest[12];
        foreach (glob("/proc/$p/task/*/schedstat") as $t) $ns += (int)explode(' ', (string)@file_get_contents($t))[0];
    }
    return [$ticks, $ns];
}

sleep(2);
$pids = array_merge([$mpid], children($mpid));
[$t0, $n0] = cpu($pids);
sleep((int)$seconds);
[$t1, $n1] = cpu($pids);
proc_terminate($master, 15);
proc_close($master);
array_map('unlink', glob("$dir/*"));
rmdir($dir);
if (count($served) < $workers) fwrite(STDERR, "only " . count($served) . " of $workers workers served a request\n");
echo $t1 - $t0, ' ', $n1 - $n0, ' ', count($pids), "\n";
