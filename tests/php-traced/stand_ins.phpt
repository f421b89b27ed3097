--TEST--
HTTP client, AWS, MongoDB collection, search client, PDO::connect and mysql_query stand-ins: keys, DSN passwords masked, JSON arguments without running application code
--FILE--
<?php
require __DIR__ . '/include/services.inc';
require __DIR__ . '/include/stand_ins.inc';
function mysql_query($query, $link = null) { return true; }
// The static PDO::connect of newer PHP versions; the PDO extension is not
// loaded here.
class PDO {
    public static function connect($dsn = null, $username = null, $password = null, $options = null) { return null; }
}

class Serializes implements JsonSerializable {
    public function jsonSerialize(): mixed { echo "jsonSerialize called\n"; return ['x' => 1]; }
}
class Plain { public $a = 1; private $hidden = 'h'; }
// A JsonSerializable written in PHP in a declared property of a plain object.
class Holder { public $inner; public function __construct($inner) { $this->inner = $inner; } }
class Doc { public $a = 1; public $b = 'x'; protected $c = 2; }

function http() {
    $c = new GuzzleHttp\Client;
    $c->request('GET', 'https://user:secret@api.example.com/v1/items?token=abc#frag');
    $c->requestAsync(5, ['not a string']);
}
function aws() {
    $c = new Aws\AwsClient;
    $c->execute(new Aws\Command('PutObject'));
    $c->execute(new Aws\MagicCommand);     // no "operation", no __get
    $c->execute('PutObject');              // not an object
}
function mongo() {
    $c = new MongoDB\Collection;
    $c->find(['status' => 'active', 'n' => [1, 2, 3, 4, 5]]);
    $c->findOne(['tags' => [1, 2, 3, 4, 5, 6]]);
    $c->insertOne(['a' => 1]);
    $c->insertMany([['a' => 1]]);
    $c->updateOne(['a' => 1], ['$set' => ['b' => 2]]);
    $c->updateMany(new Plain, []);
    $c->deleteOne(['k' => new Serializes]);   // encoding would run application code
    $c->deleteMany([NAN]);                    // cannot be encoded
    $c->deleteMany(new Holder(new Serializes));
    $c->aggregate([['$match' => []]]);
    $c->countDocuments();
    $c->distinct('field');
}
function search() {
    $c = new Elastic\Elasticsearch\Client;
    foreach (['search', 'index', 'get', 'delete', 'update', 'bulk', 'count', 'scroll', 'deleteByQuery', 'updateByQuery'] as $m) {
        $c->$m(['index' => $m]);
    }
}
function connect() {
    PDO::connect('pgsql:host=db password=hunter2 dbname=shop', 'app', 'pw');
    PDO::connect('pgsql:postgresql://app:hunter2@db/shop');
    PDO::connect('odbc:DSN=x;UID=u;PWD={a;b}', null);
    PDO::connect();                          // the fixed key all the same
}
function legacy() {
    mysql_query("SELECT name FROM users WHERE id = 42");
    mysql_query(['not', 'sql']);
}

// Values the encoder cannot take or that are large: no "query", or a capped one; never a crash.
function hard_values() {
    $c = new MongoDB\Collection;
    $deep = [];
    for ($i = 0; $i < 600; $i++) $deep = [$deep];
    $c->aggregate($deep);                   // deeper than the encoder's 512
    $cycle = ['a' => 1];
    $cycle['self'] = &$cycle;
    $c->countDocuments($cycle);             // an array holding itself
    $o = new stdClass;
    $o->me = $o;
    $c->distinct('f', $o);                  // only argument 1 is encoded
    $c->deleteMany($o);                     // an object holding itself
    $c->updateMany(['s' => str_repeat('é', 10000)], []);   // 60000 bytes of JSON (\u00e9 each): capped
}

set_error_handler(function ($no, $str) { echo "handler: $str\n"; return true; });
json_decode('{');                                   // the application's own JSON error
zorvanta_enable('s', 2 | 2048 | 4096 | 8192 | 32768);
http();
aws();
mongo();
search();
connect();
legacy();
zorvanta_disable('s');
var_dump(json_last_error() === JSON_ERROR_SYNTAX);
zv_print(zv_traced('s'));
echo "-- hard values\n";
zorvanta_reset();
zorvanta_enable('h', 2 | 4096);
zorvanta_enable('c', 2 | 2048);
hard_values();
zorvanta_disable('c');
zorvanta_disable('h');
foreach (zv_traced('c') as $line) {
    if (strlen($line) > 300) {
        $q = substr($line, strpos($line, 'query=') + 6, strpos($line, ' query_type=') - strpos($line, 'query=') - 6);
        $line = sprintf('%s [query of %d bytes, valid UTF-8: %s, ends %s]', substr($line, 0, strpos($line, ' query=')),
            strlen($q), preg_match('//u', $q) ? 'yes' : 'no', substr($q, strrpos($q, '…')));
    }
    echo $line, "\n";
}

echo "-- objects in a JSON argument keep their memory\n";
$docs = [];
for ($i = 0; $i < 10000; $i++) $docs[] = new Doc;
zorvanta_reset();
zorvanta_enable('m', 2 | 4096 | 2048);
$c = new MongoDB\Collection;
$before = memory_get_usage();
$c->find(['$in' => $docs]);
$grown = memory_get_usage() - $before;
zorvanta_disable('m');
// Building each object's property table for the check would keep about 3.7 MB.
var_dump($grown < 200000);
zv_print(zv_traced('m'));
?>
--EXPECT--
bool(true)
aws>Aws\AwsClient::execute 1 operation=PutObject source=aws
aws>Aws\AwsClient::execute 2 source=aws
connect>PDO::connect 1 dsn=odbc:DSN=x;UID=u;PWD=*** source=pdo username=null
connect>PDO::connect 1 dsn=pgsql:host=db password=*** dbname=shop source=pdo username=app
connect>PDO::connect 1 dsn=pgsql:postgresql://app:***@db/shop source=pdo
connect>PDO::connect 1 source=pdo
http>GuzzleHttp\Client::request 1 http_method=GET source=http url=https://user:***@api.example.com/v1/items
http>GuzzleHttp\Client::requestAsync 1 source=http
legacy>mysql_query 1 query=SELECT name FROM users WHERE id = ? query_type=SELECT source=mysql
legacy>mysql_query 1 source=mysql
mongo>MongoDB\Collection::aggregate 1 query=[{"$match":[]}] query_type=aggregate source=mongodb
mongo>MongoDB\Collection::countDocuments 1 query_type=countDocuments source=mongodb
mongo>MongoDB\Collection::deleteMany 2 query_type=delete source=mongodb
mongo>MongoDB\Collection::deleteOne 1 query_type=delete source=mongodb
mongo>MongoDB\Collection::distinct 1 query="field" query_type=distinct source=mongodb
mongo>MongoDB\Collection::find 1 query={"status":"active","n":[1,2,3,4,5]} query_type=find source=mongodb
mongo>MongoDB\Collection::findOne 1 query={"tags":[1,2,3, "…+3 more"]} query_type=find source=mongodb
mongo>MongoDB\Collection::insertMany 1 query_type=insert source=mongodb
mongo>MongoDB\Collection::insertOne 1 query_type=insert source=mongodb
mongo>MongoDB\Collection::updateMany 1 query={"a":1} query_type=update source=mongodb
mongo>MongoDB\Collection::updateOne 1 query={"a":1} query_type=update source=mongodb
search>Elastic\Elasticsearch\Client::bulk 1 query={"index":"bulk"} query_type=bulk source=elasticsearch
search>Elastic\Elasticsearch\Client::count 1 query={"index":"count"} query_type=count source=elasticsearch
search>Elastic\Elasticsearch\Client::delete 1 query={"index":"delete"} query_type=delete source=elasticsearch
search>Elastic\Elasticsearch\Client::deleteByQuery 1 query={"index":"deleteByQuery"} query_type=delete source=elasticsearch
search>Elastic\Elasticsearch\Client::get 1 query={"index":"get"} query_type=get source=elasticsearch
search>Elastic\Elasticsearch\Client::index 1 query={"index":"index"} query_type=index source=elasticsearch
search>Elastic\Elasticsearch\Client::scroll 1 query={"index":"scroll"} query_type=scroll source=elasticsearch
search>Elastic\Elasticsearch\Client::search 1 query={"index":"search"} query_type=search source=elasticsearch
search>Elastic\Elasticsearch\Client::update 1 query={"index":"update"} query_type=update source=elasticsearch
search>Elastic\Elasticsearch\Client::updateByQuery 1 query={"index":"updateByQuery"} query_type=update source=elasticsearch
-- hard values
hard_values>MongoDB\Collection::aggregate 1 query_type=aggregate source=mongodb
hard_values>MongoDB\Collection::countDocuments 1 query_type=countDocuments source=mongodb
hard_values>MongoDB\Collection::deleteMany 1 query_type=delete source=mongodb
hard_values>MongoDB\Collection::distinct 1 query="f" query_type=distinct source=mongodb
hard_values>MongoDB\Collection::updateMany 1 [query of 16352 bytes, valid UTF-8: yes, ends …[truncated, 43688 more bytes]]
-- objects in a JSON argument keep their memory
bool(true)
MongoDB\Collection::find 1 query={"$in":[{"a":1,"b":"x"},{"a":1,"b":"x"},{"a":1,"b":"x"}, "…+9997 more"]} query_type=find source=mongodb
