#!/usr/bin/env python3
"""Reads doxygen's warnings and XML for docs/reference: fails on any warning
about a public name, and counts the names the reference documents.

Not failures: a template specialisation of a trait (fmt::Display<T>,
hash::Hash<T>, ...) and its members, whose contract the primary template
carries, and members declared `= default` or `= delete` (the language gives
their contract; the deleted overloads' reason is in their tag's name)."""
import glob
import re
import sys
import xml.etree.ElementTree as ET

out = sys.argv[1]
root = sys.argv[2] + '/'
exempt_member = re.compile(r'warning: Member .*=\s*(default|delete)\b.* is not documented\.$|'
                           r'warning: Member .* of (class|struct|union) [\w:]*<.* is not documented\.$')
specialisation = re.compile(r'warning: Compound [\w:]+<.*> is not documented\.$')
failures, members, specs = [], 0, 0
for line in open(out + '/warnings.txt', encoding='utf-8'):
    line = line.rstrip('\n').replace(root, '')
    if not line.strip():
        continue
    if exempt_member.search(line):
        members += 1
    elif specialisation.search(line):
        specs += 1
    elif ': warning: ' in line or ': error: ' in line:
        failures.append(line)
    elif failures:
        failures[-1] += '\n' + line  # a warning's continuation line


def documented(node):
    return any((node.find(t) is not None and ''.join(node.find(t).itertext()).strip())
               for t in ('briefdescription', 'detaileddescription'))


names = set()
for path in glob.glob(out + '/xml/*.xml'):
    if path.endswith(('index.xml', 'Doxyfile.xml')):
        continue
    tree = ET.parse(path)
    for cd in tree.getroot().iter('compounddef'):
        kind = cd.get('kind')
        cname = cd.findtext('compoundname')
        if kind in ('class', 'struct', 'union', 'concept') and '<' not in cname and documented(cd):
            names.add(cname)
        for sec in cd.iter('sectiondef'):
            for m in sec.iter('memberdef'):
                if m.get('prot') != 'public' or not documented(m):
                    continue
                qual = cname + '::' + m.findtext('name') if kind != 'file' else m.findtext('name')
                if m.get('kind') == 'function':
                    qual += m.findtext('argsstring') or ''
                names.add(qual)
print('reference: %d public names documented; %d defaulted, deleted or specialisation members '
      'and %d trait specialisations without a comment of their own' % (len(names), members, specs))
if failures:
    print('\n'.join(failures))
    print('reference: %d warnings about public names' % len(failures))
    sys.exit(1)
