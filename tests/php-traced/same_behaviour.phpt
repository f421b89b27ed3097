--TEST--
Traced calls behave and fail the same with and without the profiler: results, exceptions, the user's error handler, error_get_last(), json_last_error(), no application code run by the profiler
--EXTENSIONS--
curl
pdo
pdo_sqlite
--INI--
sendmail_path="cat >/dev/null"
--FILE--
<?php
require __DIR__ . '/include/services.inc';
require __DIR__ . '/include/stand_ins.inc';
function mysql_query($query, $link = null) { return true; }

$log = [];
function note(string $s): void { $GLOBALS['log'][] = $s; }

class Serializes implements JsonSerializable {
    public function jsonSerialize(): mixed { note('jsonSerialize called'); return ['x' => 1]; }
}
class Magic {
    public function __get($p) { note("__get $p called"); return 'Magic'; }
    public function __toString(): string { note('__toString called'); return 'magic'; }
}
class Commandish { public $name; public function __construct() { unset($this->name); } public function __get($p) { note("__get $p called"); return 'x'; } }

function show($v): string {
    if (is_object($v)) return get_class($v);
    if (is_resource($v)) return get_resource_type($v);
    if (is_string($v) && strlen($v) > 40) return 'string(' . strlen($v) . ')';
    return str_replace("\n", ' ', var_export($v, true));
}

// Runs one call and notes what the application sees of it.
function attempt(string $label, callable $f): void {
    error_clear_last();
    try {
        note("$label => " . show($f()));
    } catch (Throwable $e) {
        note("$label => " . get_class($e) . ': ' . $e->getMessage());
    }
    $last = error_get_last();
    note('   last error: ' . ($last ? $last['message'] : 'none') . ', json error: ' . json_last_error());
}

function run_all(string $dir, int $refused): void {
    json_decode('{');   // the application's own JSON error stays visible throughout
    $h = curl_init("http://127.0.0.1:$refused/x?token=t");
    curl_setopt($h, CURLOPT_RETURNTRANSFER, true);
    curl_setopt($h, CURLOPT_CONNECTTIMEOUT_MS, 500);
    attempt('curl_exec refused', fn() => [curl_exec($h), curl_errno($h)]);
    foreach ([null, 42, 'handle', new stdClass, new Magic] as $bad) {
        attempt('curl_exec ' . show($bad), fn() => curl_exec($bad));
    }
    attempt('curl_exec no argument', fn() => curl_exec());
    $m = curl_multi_init();
    attempt('curl_multi_select string timeout', fn() => curl_multi_select($m, 'soon'));
    attempt('curl_multi_exec no handle', fn() => curl_multi_exec(null, $running));

    $c = new MongoDB\Collection;
    attempt('find JsonSerializable', fn() => $c->find(['k' => new Serializes]));
    attempt('find magic object', fn() => $c->find([new Magic]));
    attempt('find invalid UTF-8', fn() => $c->find(["\xff" => "\xfe"]));
    attempt('find NAN', fn() => $c->find([NAN, INF]));
    $res = fopen('php://memory', 'r');
    attempt('find resource', fn() => $c->find([$res]));
    $aws = new Aws\AwsClient;
    attempt('aws magic command', fn() => $aws->execute(new Magic));
    attempt('aws unset name', fn() => $aws->execute(new Commandish));
    $http = new GuzzleHttp\Client;
    attempt('http client magic', fn() => $http->request(new Magic, new Magic));

    attempt('fopen missing', fn() => fopen("$dir/missing/file", 'r'));
    attempt('fopen array', fn() => fopen([], 'r'));
    attempt('fopen NUL byte', fn() => fopen("$dir/a\0b", 'w'));
    attempt('file_get_contents refused', fn() => file_get_contents("http://127.0.0.1:$refused/?key=k"));
    attempt('file_put_contents invalid UTF-8', fn() => file_put_contents("$dir/\xff.txt", "\xfe\xff"));
    attempt('file_put_contents stringable', fn() => file_put_contents("$dir/s.txt", new Magic));
    attempt('copy missing', fn() => copy("$dir/none", "$dir/also-none"));
    attempt('rename missing', fn() => rename("$dir/none", "$dir/x"));
    attempt('mkdir twice', fn() => [mkdir("$dir/d"), mkdir("$dir/d")]);
    attempt('rmdir', fn() => rmdir("$dir/d"));
    attempt('unlink missing', fn() => unlink("$dir/none"));
    attempt('filesize missing', fn() => filesize("$dir/none"));
    attempt('fread closed', function () { $f = fopen('php://memory', 'r'); fclose($f); return fread($f, 1); });
    attempt('fwrite negative length', function () { $f = fopen('php://memory', 'w'); return fwrite($f, 'abc', -1); });
    attempt('touch magic', fn() => touch(new Magic));

    attempt('exec array', fn() => exec(['true']));
    attempt('exec NUL byte', fn() => exec("true\0x"));
    attempt('shell_exec', fn() => shell_exec('printf x'));
    attempt('mail missing arguments', fn() => mail('a@example.com'));
    attempt('mail', fn() => mail('a@example.com', 'subject', 'body'));
    attempt('usleep negative', fn() => usleep(-1));
    attempt('sleep negative', fn() => sleep(-1));
    attempt('time_nanosleep negative', fn() => time_nanosleep(0, -1));

    $db = new PDO('sqlite::memory:');
    attempt('PDO::exec bad SQL (silent)', function () use ($db) {
        $db->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_WARNING);
        return $db->exec('SELEKT 1');
    });
    $db->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_EXCEPTION);
    attempt('PDO::query bad SQL', fn() => $db->query('SELECT * FROM nowhere'));
    attempt('PDO::prepare array', fn() => $db->prepare([]));
    attempt('execute wrong parameters', function () use ($db) {
        $st = $db->prepare('SELECT ? AS a');
        return $st->execute([1, 2]);
    });
    attempt('fetch after fetchAll', function () use ($db) {
        $st = $db->query('SELECT 1 AS a');
        return [$st->fetchAll(PDO::FETCH_ASSOC), $st->fetch()];
    });
    attempt('mysql_query stringable', fn() => mysql_query(new Magic));

    // A pending exception on its way out through a finally block.
    attempt('traced calls in finally', function () use ($c, $h) {
        try {
            throw new RuntimeException('on its way');
        } finally {
            $c->find(['x' => 1]);
            curl_exec($h);
            json_last_error();
        }
    });
}

set_error_handler(function (int $no, string $str) { note("   handler($no): $str"); return false; });
error_reporting(E_ALL);
ini_set('display_errors', '0');
$refused = zv_free_port();

$dir = zv_temp_dir('plain');
$log = [];
run_all($dir, $refused);
$plain = str_replace($dir, 'DIR', $log);

$dir = zv_temp_dir('traced');
$log = [];
zorvanta_enable('all', 2 | 16 | 2048 | 4096 | 8192 | 16384 | 32768 | 65536 | 131072 | 262144);
run_all($dir, $refused);
zorvanta_disable('all');
$traced = str_replace($dir, 'DIR', $log);

var_dump($plain === $traced);
if ($plain !== $traced) {
    foreach ($plain as $i => $line) {
        if (($traced[$i] ?? null) !== $line) echo "plain:  $line\ntraced: ", $traced[$i] ?? '(none)', "\n";
    }
}
echo count($plain) > 100 ? "transcript long enough\n" : "short transcript:\n" . implode("\n", $plain) . "\n";
// The application itself calls __toString (touch, file_put_contents); only the
// profiler could call jsonSerialize or __get here.
$all = implode("\n", $plain);
echo str_contains($all, 'jsonSerialize called') || str_contains($all, '__get') ? "application code ran\n" : "no application code ran\n";
echo str_contains($all, '__toString called') ? "the application's own conversions ran\n" : "no conversions\n";
$lines = zv_traced('all');
echo count($lines) > 40 ? "traced calls recorded\n" : "few traced calls:\n" . implode("\n", $lines) . "\n";
foreach ($lines as $l) {
    if (str_contains($l, 'token=t') || str_contains($l, 'key=k ')) echo "secret recorded: $l\n";
}
?>
--EXPECT--
bool(true)
transcript long enough
no application code ran
the application's own conversions ran
traced calls recorded
