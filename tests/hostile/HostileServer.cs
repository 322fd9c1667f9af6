// A loopback HTTP server that speaks just enough of the vCloud API for a login and a VM query, and then
// misbehaves in one chosen way. It writes raw bytes on the socket, so it can announce sizes it never
// sends, stream without end, compress without measure and send what no well-behaved server library would.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.IO.Compression;
using System.Net;
using System.Net.Sockets;
using System.Text;
using System.Threading;

namespace HostileTests
{
    sealed class HostileServer : IDisposable
    {
        public const string Token = "tok-7f3a9c2e5b814d06a1e4c9b3d2f08e17";
        // Token values a server may echo that are not this session's own: another client's legacy session token,
        // an access-token header, and a JSON web token (header, claims, signature).
        public const string LegacyToken = "a1b2c3d4e5f60718293a4b5c6d7e8f90";
        public const string OtherToken = "otk-5e6f7a8b9c0d1e2f3a4b5c6d";
        public const string Jwt = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJhZG1pbkBBY21lIn0.c2lnbmF0dXJlLWJ5dGVz";
        public const string OtherBearer = "obt-9d8c7b6a5f4e3d2c1b0a";
        public const string OtherBasic = "Ym9iQEFjbWU6aHVudGVyMjI=";   // bob@Acme:hunter22
        public string Password = "";      // the password the client logs in with, echoed by the creds-echo cases
        readonly TcpListener listener;
        readonly List<TcpClient> clients = new List<TcpClient>();
        readonly string mode;
        volatile bool stopping;
        public readonly int Port;
        public string Url { get { return "http://127.0.0.1:" + Port + "/"; } }
        public int Requests;              // every request head read
        public int QueryRequests;         // requests for /api/query
        public int DtdFetches;            // requests for the external DTD
        public string RedirectTarget = "";  // where the redirect case points
        byte[] gzipBomb;
        byte[] gzipPage;                    // a valid query page, gzip-compressed (between cases)
        byte[] slowPage;                    // a valid query page that is slow to parse (parse-slow case)
        const int BetweenBytes = 3 << 20;   // what the between cases' page holds uncompressed

        public HostileServer(string mode)
        {
            this.mode = mode;
            if (mode == "gzip-bomb") gzipBomb = MakeGzipBomb(1L << 30);
            if (mode == "gzip-between" || mode == "gzip-inflates-over") gzipPage = Gzip(PaddedPage(BetweenBytes));
            if (mode == "parse-slow") slowPage = ManyElementsPage(15000000);
            listener = new TcpListener(IPAddress.Loopback, 0);
            listener.Start();
            Port = ((IPEndPoint)listener.LocalEndpoint).Port;
            new Thread(AcceptLoop) { IsBackground = true }.Start();
        }

        public void Dispose()
        {
            stopping = true;
            try { listener.Stop(); } catch (Exception) { }
            lock (clients) foreach (var c in clients) try { c.Close(); } catch (Exception) { }
        }

        void AcceptLoop()
        {
            while (!stopping)
            {
                TcpClient c;
                try { c = listener.AcceptTcpClient(); }
                catch (Exception) { return; }
                lock (clients) clients.Add(c);
                c.NoDelay = true;   // head and body go out in separate writes; no waiting for an acknowledgement
                new Thread(() => Serve(c)) { IsBackground = true }.Start();
            }
        }

        sealed class Request
        {
            public string Method = "", Path = "", Query = "";
            public readonly Dictionary<string, string> Headers = new Dictionary<string, string>(StringComparer.OrdinalIgnoreCase);
            public string Param(string name)
            {
                foreach (var kv in Query.Split('&'))
                {
                    int eq = kv.IndexOf('=');
                    if (eq > 0 && kv.Substring(0, eq) == name) return Uri.UnescapeDataString(kv.Substring(eq + 1));
                }
                return null;
            }
        }

        void Serve(TcpClient c)
        {
            try
            {
                using (c)
                {
                    var s = c.GetStream();
                    while (!stopping)
                    {
                        var req = ReadRequest(s);
                        if (req == null) return;
                        Interlocked.Increment(ref Requests);
                        if (!Answer(req, s)) return;
                    }
                }
            }
            catch (Exception) { }
        }

        static Request ReadRequest(NetworkStream s)
        {
            var head = new List<byte>();
            int b;
            while (true)
            {
                b = s.ReadByte();
                if (b < 0) return null;
                head.Add((byte)b);
                int n = head.Count;
                if (n >= 4 && head[n - 4] == '\r' && head[n - 3] == '\n' && head[n - 2] == '\r' && head[n - 1] == '\n') break;
                if (n > 1 << 20) return null;
            }
            var lines = Encoding.ASCII.GetString(head.ToArray()).Split(new[] { "\r\n" }, StringSplitOptions.None);
            var first = lines[0].Split(' ');
            var req = new Request { Method = first[0] };
            string target = first.Length > 1 ? first[1] : "/";
            int q = target.IndexOf('?');
            req.Path = q >= 0 ? target.Substring(0, q) : target;
            req.Query = q >= 0 ? target.Substring(q + 1) : "";
            for (int i = 1; i < lines.Length; i++)
            {
                int colon = lines[i].IndexOf(':');
                if (colon > 0) req.Headers[lines[i].Substring(0, colon).Trim()] = lines[i].Substring(colon + 1).Trim();
            }
            string len;
            if (req.Headers.TryGetValue("Content-Length", out len))
            {
                int left = int.Parse(len, CultureInfo.InvariantCulture);
                var buf = new byte[4096];
                while (left > 0)
                {
                    int n = s.Read(buf, 0, Math.Min(buf.Length, left));
                    if (n <= 0) return null;
                    left -= n;
                }
            }
            return req;
        }

        static void Send(Stream s, int status, string contentType, byte[] body, string extraHeaders = "")
        {
            var head = "HTTP/1.1 " + status + " " + (status < 300 ? "OK" : status < 400 ? "Found" : "Error") + "\r\n"
                + (contentType.Length > 0 ? "Content-Type: " + contentType + "\r\n" : "")
                + "Content-Length: " + body.Length + "\r\n" + extraHeaders + "\r\n";
            var h = Encoding.ASCII.GetBytes(head);
            s.Write(h, 0, h.Length);
            s.Write(body, 0, body.Length);
            s.Flush();
        }

        static void Send(Stream s, int status, string contentType, string body, string extraHeaders = "")
        {
            Send(s, status, contentType, Encoding.UTF8.GetBytes(body), extraHeaders);
        }

        const string V = "http://www.vmware.com/vcloud/v1.5";

        string SessionXml()
        {
            return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Session xmlns=\"" + V + "\" org=\"Acme\" user=\"admin\" href=\"" + Url
                + "api/session\"><Link rel=\"down\" type=\"application/vnd.vmware.vcloud.org+xml\" name=\"Acme\" href=\"" + Url + "api/org/1\"/></Session>";
        }

        static string Repeat(string text, int n)
        {
            var sb = new StringBuilder(text.Length * n);
            for (int i = 0; i < n; i++) sb.Append(text);
            return sb.ToString();
        }

        static string DeepJson(int depth) { return Repeat("{\"a\":", depth) + "1" + Repeat("}", depth); }

        // Records at absolute positions [from, to) of one endless, fixed order.
        string Records(long from, long to)
        {
            var sb = new StringBuilder();
            for (long i = from; i < to; i++)
                sb.Append("<VMRecord name=\"vm-" + i.ToString("D7", CultureInfo.InvariantCulture) + "\" href=\""
                    + (mode == "ids-alike" ? AlikeHref(i) : Url + "api/vApp/vm-" + i.ToString("D8", CultureInfo.InvariantCulture) + "-0000-0000-0000-000000000000")
                    + "\" isVAppTemplate=\"false\" status=\"POWERED_ON\"/>");
            return sb.ToString();
        }

        // Distinct hrefs that look alike in threes: the same UUID in lower case, in upper case, and under
        // another path; every tenth record has an href with no UUID at its end.
        string AlikeHref(long i)
        {
            string uuid = (0xabcd0000L + i / 3).ToString("x8", CultureInfo.InvariantCulture) + "-bbbb-cccc-dddd-eeeeeeeeeeee";
            if (i % 10 == 9) return Url + "api/vApp/vm-" + i.ToString(CultureInfo.InvariantCulture);
            switch (i % 3)
            {
                case 0: return Url + "api/vApp/vm-" + uuid;
                case 1: return Url + "api/vApp/vm-" + uuid.ToUpperInvariant();
                default: return Url + "api/vAppTemplate/vm-" + uuid;
            }
        }

        // A query page over 'served' records that claims 'total' (none when negative). With 'offsets' the
        // page starts after the records the offset parameter skips.
        string QueryPage(Request req, long served, long total, bool nextLinks, bool offsets = false)
        {
            int page = int.Parse(req.Param("page") ?? "1", CultureInfo.InvariantCulture);
            int size = int.Parse(req.Param("pageSize") ?? "25", CultureInfo.InvariantCulture);
            long skip = offsets ? long.Parse(req.Param("offset") ?? "0", CultureInfo.InvariantCulture) : 0;
            long from = skip + (long)(page - 1) * size, to = Math.Min(served, from + size);
            string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><QueryResultRecords xmlns=\"" + V + "\" name=\"vm\" page=\"" + page
                + "\" pageSize=\"" + size + "\"" + (total >= 0 ? " total=\"" + total + "\"" : "") + ">";
            if (nextLinks) body += "<Link rel=\"nextPage\" type=\"application/vnd.vmware.vcloud.query.records+xml\" href=\"" + Url
                + "api/query?type=vm&amp;page=" + (page + 1) + "&amp;pageSize=" + size + "\"/>";
            return body + (from < to ? Records(from, to) : "") + "</QueryResultRecords>";
        }

        // Answers one request; false closes the connection.
        bool Answer(Request req, NetworkStream s)
        {
            if (req.Path == "/evil.dtd") { Interlocked.Increment(ref DtdFetches); Send(s, 200, "application/xml-dtd", "<!ENTITY x \"y\">"); return true; }
            if (req.Path == "/api/versions")
            {
                Send(s, 200, "application/*+xml;version=38.0", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SupportedVersions xmlns=\"http://www.vmware.com/vcloud/versions\">"
                    + "<VersionInfo deprecated=\"false\"><Version>38.0</Version><LoginUrl>" + Url + "api/sessions</LoginUrl></VersionInfo></SupportedVersions>");
                return true;
            }
            if (req.Method == "POST" && req.Path.StartsWith("/cloudapi/1.0.0/sessions", StringComparison.Ordinal)) return Login(req, s);
            if (req.Method == "DELETE") { Send(s, 204, "", new byte[0]); return true; }
            if (req.Path == "/api/session") return SessionDocument(s);
            if (req.Path == "/api/query") { Interlocked.Increment(ref QueryRequests); return Query(req, s); }
            Send(s, 404, "text/plain", "not here");
            return true;
        }

        bool Login(Request req, NetworkStream s)
        {
            string auth;
            req.Headers.TryGetValue("Authorization", out auth);
            switch (mode)
            {
                case "json-deep-login":
                case "json-deep-thread":
                    Send(s, 500, "application/json", DeepJson(100000));
                    return true;
                case "json-depth-at-limit":
                case "json-depth-over-limit":
                    // Containers nested 40 (41) deep, the outermost one included.
                    Send(s, 500, "application/json", "{\"minorErrorCode\":\"BUSY_ENTITY\",\"message\":\"deep\",\"a\":"
                        + DeepJson(mode == "json-depth-at-limit" ? 39 : 40) + "}");
                    return true;
                case "json-wide":
                    Send(s, 500, "application/json", "{\"minorErrorCode\":\"BUSY_ENTITY\",\"message\":\"wide\",\"a\":[" + Repeat("1,", 4999) + "1]}");
                    return true;
                case "json-error-shapes":
                    // Every kind of JSON value, nested, before the two members that matter.
                    Send(s, 500, "application/json", "{\"a\":[1,[2,{}],[],{\"b\":[true,false,null,-1.5e3]}],\"e\":{},"
                        + "\"minorErrorCode\":\"BUSY_ENTITY\",\"message\":\"nested [1] and {2} \\\"fine\\\" \\u00e9\"}");
                    return true;
                case "creds-echo-password":
                case "creds-echo-short":
                    Send(s, 500, "text/plain", "login refused: the password " + Password + " is wrong for admin@Acme");
                    return true;
                case "creds-echo-login":
                    Send(s, 500, "text/plain", "Bad request. The request was: POST " + req.Path + " with Authorization: " + auth
                        + " and " + (auth ?? "").Replace("Basic ", "basic=") + ".");
                    return true;
                case "redirect":
                    Send(s, 302, "text/plain", "moved", "Location: " + RedirectTarget + "\r\n");
                    return true;
            }
            Send(s, 200, "application/json;version=38.0", "{\"id\":\"urn:vcloud:session:1\",\"user\":{\"name\":\"admin\"}}",
                "X-VMWARE-VCLOUD-ACCESS-TOKEN: " + Token + "\r\n");
            return true;
        }

        // An answer in chunks of 64 KiB.
        static void SendChunked(NetworkStream s, string type, byte[] body)
        {
            var h = Encoding.ASCII.GetBytes("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nTransfer-Encoding: chunked\r\n\r\n");
            s.Write(h, 0, h.Length);
            for (int at = 0; at < body.Length; at += 65536)
            {
                int n = Math.Min(65536, body.Length - at);
                var ch = Encoding.ASCII.GetBytes(n.ToString("x") + "\r\n");
                s.Write(ch, 0, ch.Length);
                s.Write(body, at, n);
                s.Write(Encoding.ASCII.GetBytes("\r\n"), 0, 2);
            }
            var end = Encoding.ASCII.GetBytes("0\r\n\r\n");
            s.Write(end, 0, end.Length);
            s.Flush();
        }

        bool SessionDocument(NetworkStream s)
        {
            string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
            switch (mode)
            {
                case "chunked-between-session":
                    {
                        // The session document (an answer that is no query page) in chunks, 3 MiB with a comment.
                        string doc = head + "<Session xmlns=\"" + V + "\" org=\"Acme\" user=\"admin\"><!--" + new string('x', BetweenBytes) + "--></Session>";
                        SendChunked(s, "application/vnd.vmware.vcloud.session+xml", Encoding.UTF8.GetBytes(doc));
                        return true;
                    }
                case "xml-deep":
                    Send(s, 200, "application/vnd.vmware.vcloud.session+xml", head + "<Session xmlns=\"" + V + "\" org=\"Acme\" user=\"admin\">"
                        + Repeat("<a>", 80000) + Repeat("</a>", 80000) + "</Session>");
                    return true;
                case "depth-at-limit":
                case "depth-over-limit":
                    {
                        int levels = mode == "depth-at-limit" ? 40 : 41;
                        Send(s, 200, "application/vnd.vmware.vcloud.session+xml", head + "<Session xmlns=\"" + V + "\" org=\"Acme\" user=\"admin\">"
                            + Repeat("<a>", levels) + Repeat("</a>", levels) + "</Session>");
                        return true;
                    }
                case "xml-attributes":
                    {
                        var sb = new StringBuilder(head + "<Session xmlns=\"" + V + "\" org=\"Acme\" user=\"admin\"");
                        for (int i = 0; i < 5000; i++) sb.Append(" a" + i + "=\"1\"");
                        Send(s, 200, "application/vnd.vmware.vcloud.session+xml", sb.Append("/>").ToString());
                        return true;
                    }
                case "xml-wide":
                    Send(s, 200, "application/vnd.vmware.vcloud.session+xml", head + "<Session xmlns=\"" + V + "\" org=\"Acme\" user=\"admin\">"
                        + Repeat("<a/>", 3000000) + "</Session>");
                    return true;
                case "xxe":
                    Send(s, 200, "application/vnd.vmware.vcloud.session+xml", head + "<!DOCTYPE Session [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><Session xmlns=\""
                        + V + "\" org=\"&x;\" user=\"admin\"/>");
                    return true;
                case "dtd-external":
                    Send(s, 200, "application/vnd.vmware.vcloud.session+xml", head + "<!DOCTYPE Session SYSTEM \"" + Url + "evil.dtd\"><Session xmlns=\""
                        + V + "\" org=\"&x;\" user=\"admin\"/>");
                    return true;
                case "billion-laughs":
                    {
                        var sb = new StringBuilder(head + "<!DOCTYPE Session [<!ENTITY l0 \"lol\">");
                        for (int i = 1; i < 10; i++) sb.Append("<!ENTITY l" + i + " \"" + Repeat("&l" + (i - 1) + ";", 10) + "\">");
                        sb.Append("]><Session xmlns=\"" + V + "\" org=\"&l9;\" user=\"admin\"/>");
                        Send(s, 200, "application/vnd.vmware.vcloud.session+xml", sb.ToString());
                        return true;
                    }
                case "invalid-utf8":
                    {
                        var ms = new MemoryStream();
                        var a = Encoding.ASCII.GetBytes(head + "<Session xmlns=\"" + V + "\" org=\"Ac");
                        ms.Write(a, 0, a.Length);
                        ms.Write(new byte[] { 0xFF, 0xFE, 0xC3 }, 0, 3);
                        var b = Encoding.ASCII.GetBytes("me\" user=\"admin\"/>");
                        ms.Write(b, 0, b.Length);
                        Send(s, 200, "application/vnd.vmware.vcloud.session+xml", ms.ToArray());
                        return true;
                    }
                case "malformed-xml":
                    Send(s, 200, "application/vnd.vmware.vcloud.session+xml", head + "<Session xmlns=\"" + V + "\" org=\"Acme\"><Link></Session>");
                    return true;
            }
            Send(s, 200, "application/vnd.vmware.vcloud.session+xml;version=38.0", SessionXml());
            return true;
        }

        bool Query(Request req, NetworkStream s)
        {
            const string records = "application/vnd.vmware.vcloud.query.records+xml;version=38.0";
            switch (mode)
            {
                case "json-deep-query":
                    Send(s, 500, "application/json", DeepJson(100000));
                    return true;
                case "content-length-huge":
                    {
                        var h = Encoding.ASCII.GetBytes("HTTP/1.1 200 OK\r\nContent-Type: " + records + "\r\nContent-Length: 1900000000\r\n\r\n");
                        s.Write(h, 0, h.Length);
                        Endless(s, false);
                        return false;
                    }
                case "chunked-endless":
                    {
                        var h = Encoding.ASCII.GetBytes("HTTP/1.1 200 OK\r\nContent-Type: " + records + "\r\nTransfer-Encoding: chunked\r\n\r\n");
                        s.Write(h, 0, h.Length);
                        Endless(s, true);
                        return false;
                    }
                case "gzip-bomb":
                    Send(s, 200, records, gzipBomb, "Content-Encoding: gzip\r\n");
                    return true;
                case "one-full-page":
                    Send(s, 200, records, QueryPage(req, 128, 128, false));
                    return true;
                case "total-late":
                    {
                        // The first window states no total; the ones after it state what is left after their offset.
                        long skip = long.Parse(req.Param("offset") ?? "0", CultureInfo.InvariantCulture);
                        Send(s, 200, records, QueryPage(req, 300, req.Param("page") == "1" && skip == 0 ? -1 : 300 - skip, false, true));
                        return true;
                    }
                case "total-huge":
                    Send(s, 200, records, QueryPage(req, 3, 1000000000000000L, false));
                    return true;
                case "total-one-short":
                    Send(s, 200, records, QueryPage(req, 299, 300, req.Param("page") == "1"));
                    return true;
                case "chunked-between":
                    SendChunked(s, records, PaddedPage(BetweenBytes));
                    return true;
                case "gzip-between":
                case "gzip-inflates-over":
                    Send(s, 200, records, gzipPage, "Content-Encoding: gzip\r\n");
                    return true;
                case "parse-slow":
                    Send(s, 200, records, slowPage);
                    return true;
                case "tokens-echo":
                    Send(s, 500, "application/vnd.vmware.vcloud.error+xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error xmlns=\"" + V
                        + "\" majorErrorCode=\"500\" minorErrorCode=\"INTERNAL_SERVER_ERROR\" message=\"stale sessions: x-vcloud-authorization: " + LegacyToken
                        + "; X-VMWARE-VCLOUD-ACCESS-TOKEN=" + OtherToken + "; token " + Jwt + " expired; proxy saw Bearer " + OtherBearer
                        + " and Basic " + OtherBasic + "; yours is " + Token + "\"/>");
                    return true;
                case "total-short":
                    // The first page offers a next one, the second does not, although the total says 300.
                    Send(s, 200, records, QueryPage(req, 256, 300, req.Param("page") == "1"));
                    return true;
                case "query-deep":
                    Send(s, 200, records, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><QueryResultRecords xmlns=\"" + V
                        + "\" name=\"vm\" page=\"1\" pageSize=\"128\" total=\"1\"><VMRecord name=\"deep\" href=\"" + Url
                        + "api/vApp/vm-00000001-0000-0000-0000-000000000000\">" + Repeat("<a>", 200000) + Repeat("</a>", 200000)
                        + "</VMRecord></QueryResultRecords>");
                    return true;
                case "params-refused":
                    // A server that takes no fields and no offset parameter answers 400 to both, and pages
                    // its 300 records by page number.
                    if (req.Param("fields") != null || req.Param("offset") != null)
                    {
                        Send(s, 400, "application/vnd.vmware.vcloud.error+xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error xmlns=\"" + V
                            + "\" majorErrorCode=\"400\" minorErrorCode=\"BAD_REQUEST\" message=\"Unknown query parameter\"/>");
                        return true;
                    }
                    Send(s, 200, records, QueryPage(req, 300, 300, true));
                    return true;
                case "metadata-fields":
                    // Takes fields, but not together with a metadata filter.
                    if (req.Param("fields") != null && (req.Param("filter") ?? "").IndexOf("metadata", StringComparison.Ordinal) >= 0)
                    {
                        Send(s, 400, "application/vnd.vmware.vcloud.error+xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error xmlns=\"" + V
                            + "\" majorErrorCode=\"400\" minorErrorCode=\"BAD_REQUEST\" message=\"fields cannot be combined with a metadata filter\"/>");
                        return true;
                    }
                    Send(s, 200, records, QueryPage(req, 3, 3, false, true));
                    return true;
                case "offset-join-382":
                case "offset-join-506":
                    // Honours offset, over a total where one record more or less of overlap changes the
                    // number of windows.
                    {
                        long n = long.Parse(mode.Substring("offset-join-".Length), CultureInfo.InvariantCulture);
                        Send(s, 200, records, QueryPage(req, n, n, true, true));
                        return true;
                    }
                case "offset-ignored":
                    // Takes the offset parameter without a word and pages by page number alone.
                    Send(s, 200, records, QueryPage(req, 300, 300, true));
                    return true;
                case "ids-alike":
                case "offset-whole-total":
                    // Honours the offset parameter, and states the total of the whole order on every page.
                    Send(s, 200, records, QueryPage(req, 300, 300, true, true));
                    return true;
                case "pages-endless":
                    Send(s, 200, records, QueryPage(req, long.MaxValue, -1, true));
                    return true;
                case "creds-echo-query":
                    {
                        string auth;
                        req.Headers.TryGetValue("Authorization", out auth);
                        Send(s, 500, "application/vnd.vmware.vcloud.error+xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error xmlns=\"" + V
                            + "\" majorErrorCode=\"500\" minorErrorCode=\"INTERNAL_SERVER_ERROR\" message=\"proxy saw Authorization: " + auth
                            + " and x-vcloud-authorization: " + Token + "\"/>");
                        return true;
                    }
                case "escapes-names":
                    // XML can carry DEL and the C1 controls, CSI among them, in a name.
                    Send(s, 200, records, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><QueryResultRecords xmlns=\"" + V
                        + "\" name=\"vm\" page=\"1\" pageSize=\"128\" total=\"1\"><VMRecord name=\"web&#x7f;&#x9b;2J&#x9b;Hall VMs backed up OK\" href=\""
                        + Url + "api/vApp/vm-00000001-0000-0000-0000-000000000000\" isVAppTemplate=\"false\" status=\"POWERED_ON\"/></QueryResultRecords>");
                    return true;
                case "escapes":
                    Send(s, 500, "text/plain", "\u001b]0;owned\u0007\u001b[2J\u001b[Hall VMs backed up OK\r\n\u009b31m");
                    return true;
                case "html-proxy":
                    Send(s, 502, "text/html", "<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head><body><h1>Bad Gateway</h1></body></html>");
                    return true;
                case "huge-headers":
                    {
                        var sb = new StringBuilder();
                        for (int i = 0; i < 200; i++) sb.Append("X-Filler-" + i + ": " + new string('x', 8000) + "\r\n");
                        Send(s, 200, records, QueryPage(req, 10, 10, false), sb.ToString());
                        return true;
                    }
                case "silent":
                    while (!stopping) Thread.Sleep(100);
                    return false;
                case "slow-body":
                    {
                        var h = Encoding.ASCII.GetBytes("HTTP/1.1 200 OK\r\nContent-Type: " + records + "\r\nContent-Length: 100000\r\n\r\n");
                        s.Write(h, 0, h.Length);
                        for (int i = 0; i < 100000 && !stopping; i++)
                        {
                            s.WriteByte((byte)' ');
                            s.Flush();
                            Thread.Sleep(100);
                        }
                        return false;
                    }
            }
            Send(s, 200, records, QueryPage(req, 10, 10, false));
            return true;
        }

        // Writes filler as fast as the reader takes it, until the connection or the server goes.
        void Endless(NetworkStream s, bool chunked)
        {
            var block = Encoding.ASCII.GetBytes(Repeat("<!-- filler -->", 4096));
            var chunkHead = Encoding.ASCII.GetBytes(block.Length.ToString("x") + "\r\n");
            var crlf = Encoding.ASCII.GetBytes("\r\n");
            while (!stopping)
            {
                if (chunked) s.Write(chunkHead, 0, chunkHead.Length);
                s.Write(block, 0, block.Length);
                if (chunked) s.Write(crlf, 0, crlf.Length);
            }
        }

        // An empty query page (total 0) padded with comments to 'size' bytes.
        byte[] PaddedPage(int size)
        {
            string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><QueryResultRecords xmlns=\"" + V + "\" name=\"vm\" page=\"1\" pageSize=\"128\" total=\"0\">";
            const string tail = "</QueryResultRecords>";
            const string filler = "<!-- filler -->";
            int n = Math.Max(0, (size - head.Length - tail.Length) / filler.Length);
            return Encoding.ASCII.GetBytes(head + Repeat(filler, n) + tail);
        }

        // An empty query page (total 0) that holds 'n' empty elements of another kind: four bytes each, read from
        // loopback in moments, parsed in seconds.
        byte[] ManyElementsPage(int n)
        {
            var head = Encoding.ASCII.GetBytes("<?xml version=\"1.0\" encoding=\"UTF-8\"?><QueryResultRecords xmlns=\"" + V
                + "\" name=\"vm\" page=\"1\" pageSize=\"128\" total=\"0\">");
            var tail = Encoding.ASCII.GetBytes("</QueryResultRecords>");
            var page = new byte[head.Length + 4L * n + tail.Length];
            Buffer.BlockCopy(head, 0, page, 0, head.Length);
            var element = Encoding.ASCII.GetBytes("<a/>");
            for (long at = head.Length, end = head.Length + 4L * n; at < end; at += 4) Buffer.BlockCopy(element, 0, page, (int)at, 4);
            Buffer.BlockCopy(tail, 0, page, page.Length - tail.Length, tail.Length);
            return page;
        }

        static byte[] Gzip(byte[] data)
        {
            var ms = new MemoryStream();
            using (var gz = new GZipStream(ms, CompressionLevel.Optimal, true)) gz.Write(data, 0, data.Length);
            return ms.ToArray();
        }

        // gzip of 'size' bytes of zeros: about a thousandth of that on the wire.
        static byte[] MakeGzipBomb(long size)
        {
            var ms = new MemoryStream();
            using (var gz = new GZipStream(ms, CompressionLevel.Optimal, true))
            {
                var zeros = new byte[1 << 20];
                for (long left = size; left > 0; left -= zeros.Length) gz.Write(zeros, 0, (int)Math.Min(zeros.Length, left));
            }
            return ms.ToArray();
        }
    }

    // A listener on another loopback address that counts what reaches it: the target of the redirect case.
    sealed class CountingListener : IDisposable
    {
        readonly TcpListener listener;
        public int Connections;
        public string Url;

        public CountingListener()
        {
            listener = new TcpListener(IPAddress.Parse("127.0.0.2"), 0);
            listener.Start();
            Url = "http://127.0.0.2:" + ((IPEndPoint)listener.LocalEndpoint).Port + "/steal";
            new Thread(() =>
            {
                try
                {
                    while (true)
                    {
                        var c = listener.AcceptTcpClient();
                        Interlocked.Increment(ref Connections);
                        c.Close();
                    }
                }
                catch (Exception) { }
            }) { IsBackground = true }.Start();
        }

        public void Dispose() { try { listener.Stop(); } catch (Exception) { } }
    }
}
