"""Writes the development server's assignment data for the update benchmark: for each case, an
address benchNxK@example.com (benchNxKe for the entity-heavy one) with N signatures of K kilobytes
(the first two the defaults), as the HTML files the assignment names. Plain signatures are a table
with text and an embedded base64 image; entity-heavy ones are markup and text that the server
escapes (&amp;, &lt;), with non-ASCII and astral characters throughout."""
import base64
import pathlib
import random
import sys

# label, count, kilobytes, entity-heavy
CASES = [("20 x 100 KB", 20, 100, False), ("60 x 300 KB", 60, 300, False),
         ("200 x 100 KB", 200, 100, False), ("1000 x 10 KB", 1000, 10, False),
         ("5000 x 1 KB", 5000, 1, False), ("1 x 30 MB", 1, 30 * 1024, False),
         ("60 x 300 KB entities", 60, 300, True)]
BASELINE = ("baseline", 2, 1, False)  # a near-empty answer, for the agent's memory without one


def address(count, size, entities):
    return f"bench{count}x{size}{'e' if entities else ''}@example.com"


def signature(index, size):
    rng = random.Random(index * 7919 + size)
    head = (f'<table cellpadding="0" style="font-family: Arial, sans-serif"><tr><td>'
            f'<p><b>Signature {index}</b> &amp; team &lt;sales@example.com&gt;<br/>'
            f'Gr\u00fc\u00dfe aus der Zentrale \u2013 \u201cquoted\u201d</p></td>'
            f'<td><img alt="logo" src="data:image/png;base64,')
    tail = '"/></td></tr></table>'
    image = base64.b64encode(rng.randbytes(size * 1024)).decode()
    return head + image[:size * 1024 - len(head.encode()) - len(tail)] + tail


def entity_signature(index, size):
    piece = (f'<p class="s{index}">Gr\u00fc\u00dfe & \u201eDank\u201c \u2013 <b>R&D</b> '
             f'\U0001F600 \U0001D11E caf\u00e9 &lt;x&gt; \u65e5\u672c</p>\n')
    text = piece * (size * 1024 // len(piece.encode()) + 1)
    return text.encode()[:size * 1024].decode(errors="ignore")


def write_case(folder, count, size, entities):
    """The assignment of one case (address(count, size, entities)) under `folder`."""
    target = pathlib.Path(folder) / address(count, size, entities)
    target.mkdir(parents=True, exist_ok=True)
    templates = []
    for i in range(1, count + 1):
        html = entity_signature(i, size) if entities else signature(i, size)
        (target / f"{i}.html").write_text(html, encoding="utf-8")
        templates.append(f"<Template><Id>{i}</Id><Name>Signature {i}</Name>"
                         f"<HTMLFile>{i}.html</HTMLFile></Template>")
    (target / "assignment.xml").write_text(
        "<Assignment><Identifier>bench-1</Identifier><DeploymentInformation>"
        "<DeploymentDataSource>Group</DeploymentDataSource>"
        "<DeploymentDataSourceName>Bench</DeploymentDataSourceName></DeploymentInformation>"
        "<ApplicationSettings><RemoveOtherSignatures>false</RemoveOtherSignatures>"
        "</ApplicationSettings><DeploymentData><DefaultSignature>1</DefaultSignature>"
        "<ReplyForwardSignature>2</ReplyForwardSignature><Templates>"
        + "".join(templates) + "</Templates></DeploymentData></Assignment>",
        encoding="utf-8")


def main(folder):
    for _, count, size, entities in CASES + [BASELINE]:
        write_case(folder, count, size, entities)


if __name__ == "__main__":
    main(sys.argv[1])
