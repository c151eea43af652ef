"""Writes the development server's assignment data for the update benchmark: for each size, an
address benchN@example.com with N signatures (two of them the defaults) of the given size, each
a table with text and an embedded base64 image, as the HTML files the assignment names."""
import base64
import pathlib
import random
import sys

SIZES = [(20, 100), (60, 300), (200, 100)]  # count, kilobytes
BASELINE = (2, 1)  # a near-empty answer, for the agent's memory without one


def signature(index, size):
    rng = random.Random(index * 7919 + size)
    head = (f'<table cellpadding="0" style="font-family: Arial, sans-serif"><tr><td>'
            f'<p><b>Signature {index}</b> &amp; team &lt;sales@example.com&gt;<br/>'
            f'Gr\u00fc\u00dfe aus der Zentrale \u2013 \u201cquoted\u201d</p></td>'
            f'<td><img alt="logo" src="data:image/png;base64,')
    tail = '"/></td></tr></table>'
    image = base64.b64encode(rng.randbytes(size * 1024)).decode()
    return head + image[:size * 1024 - len(head.encode()) - len(tail)] + tail


def main(folder):
    for count, size in SIZES + [BASELINE]:
        address = pathlib.Path(folder) / f"bench{count}x{size}@example.com"
        address.mkdir(parents=True, exist_ok=True)
        templates = []
        for i in range(1, count + 1):
            (address / f"{i}.html").write_text(signature(i, size), encoding="utf-8")
            templates.append(f"<Template><Id>{i}</Id><Name>Signature {i}</Name>"
                             f"<HTMLFile>{i}.html</HTMLFile></Template>")
        (address / "assignment.xml").write_text(
            "<Assignment><Identifier>bench-1</Identifier><DeploymentInformation>"
            "<DeploymentDataSource>Group</DeploymentDataSource>"
            "<DeploymentDataSourceName>Bench</DeploymentDataSourceName></DeploymentInformation>"
            "<ApplicationSettings><RemoveOtherSignatures>false</RemoveOtherSignatures>"
            "</ApplicationSettings><DeploymentData><DefaultSignature>1</DefaultSignature>"
            "<ReplyForwardSignature>2</ReplyForwardSignature><Templates>"
            + "".join(templates) + "</Templates></DeploymentData></Assignment>",
            encoding="utf-8")


if __name__ == "__main__":
    main(sys.argv[1])
