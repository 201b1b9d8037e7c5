-- A pandoc filter that turns one Markdown page of docs/ into a man page:
-- the page's own title goes (the man page's header names it), a NAME
-- section comes first, a function page's first code block becomes its
-- SYNOPSIS (with the header to include) and the text before its first
-- section its DESCRIPTION, the other sections move up a level with their
-- titles in capitals, links become their text (a function's or the tool's
-- page as "IPCRead(3)", "txipc(1)"), and SEE ALSO closes it.
--
-- Metadata: name (IPCOpen), section (3), description (the NAME line's
-- text; else the first sentence of the page), include (the header of a
-- SYNOPSIS), synopsis (a SYNOPSIS of its own, lines parted by "|"),
-- see_also (comma-separated "page(section)" list).

local function meta_text(meta, key)
  local value = meta[key]
  if value == nil then
    return nil
  end
  return pandoc.utils.stringify(value)
end

-- A link to another page of the reference reads as that man page's name.
local function page_of(target)
  local file = target:match("([^/#]+)%.md")
  if file == nil then
    return nil
  end
  if file:match("^IPC%a+$") or file == "RunTxIPCUnitTests" then
    return file .. "(3)"
  elseif file == "txipc" then
    return "txipc(1)"
  elseif file == "conventions" then
    return "TX_IPC(3)"
  end
  return nil
end

local function first_sentence(blocks)
  for _, block in ipairs(blocks) do
    if block.t == "Para" then
      local text = pandoc.utils.stringify(block)
      local sentence = text:match("^(.-%.)%s") or text
      return (sentence:gsub("%.$", ""))
    end
  end
  return ""
end

-- A table reads badly in a terminal's width: each row becomes an entry of
-- a definition list, its first cell the term, and every other non-empty
-- cell a paragraph led by its column's title (a two-column table's second cell
-- stands alone).
local function cell_inlines(blocks)
  local inlines = {}
  for _, block in ipairs(blocks) do
    if block.content ~= nil and (block.t == "Plain" or block.t == "Para") then
      if #inlines > 0 then
        table.insert(inlines, pandoc.Space())
      end
      for _, inline in ipairs(block.content) do
        table.insert(inlines, inline)
      end
    end
  end
  return inlines
end

function Table(tbl)
  local simple = pandoc.utils.to_simple_table(tbl)
  local items = {}
  for _, row in ipairs(simple.rows) do
    local paragraphs = {}
    for column = 2, #row do
      local inlines = cell_inlines(row[column])
      if #inlines > 0 then
        if #row > 2 then
          local title = pandoc.utils.stringify(simple.headers[column])
          table.insert(inlines, 1, pandoc.Space())
          table.insert(inlines, 1, pandoc.Emph({pandoc.Str(title .. ":")}))
        end
        table.insert(paragraphs, pandoc.Para(inlines))
      end
    end
    if #paragraphs == 0 then
      paragraphs = {pandoc.Para({})}
    end
    table.insert(items, {cell_inlines(row[1]), {paragraphs}})
  end
  return pandoc.DefinitionList(items)
end

-- A "|" inside code in a table cell is written "\|" in the Markdown.
function Code(code)
  code.text = code.text:gsub("\\|", "|")
  return code
end

function Link(link)
  local page = page_of(link.target)
  if page ~= nil then
    return pandoc.Code(page)
  end
  return link.content
end

function Pandoc(doc)
  local meta = doc.meta
  local name = meta_text(meta, "name") or "TX_IPC"
  local include = meta_text(meta, "include")
  local blocks = {}
  local body = {}

  -- The page's own title goes; the rest moves up one level.
  local seen_title = false
  for _, block in ipairs(doc.blocks) do
    if block.t == "Header" and block.level == 1 and not seen_title then
      seen_title = true
    else
      if block.t == "Header" then
        block.level = math.max(1, block.level - 1)
      end
      table.insert(body, block)
    end
  end

  local description = meta_text(meta, "description")
  if description == nil then
    description = first_sentence(body)
    description = description:sub(1, 1):lower() .. description:sub(2)
  end
  table.insert(blocks, pandoc.Header(1, {pandoc.Str("NAME")}))
  table.insert(blocks, pandoc.Para({pandoc.Str(name), pandoc.Space(), pandoc.Str("-"),
                                    pandoc.Space(), pandoc.Str(description)}))

  local index = 1
  local synopsis = meta_text(meta, "synopsis")
  if synopsis ~= nil then
    table.insert(blocks, pandoc.Header(1, {pandoc.Str("SYNOPSIS")}))
    local lines = {}
    for line in (synopsis .. "|"):gmatch("(.-)|") do
      table.insert(lines, (line:gsub("^%s+", ""):gsub("%s+$", "")))
    end
    table.insert(blocks, pandoc.CodeBlock(table.concat(lines, "\n")))
  elseif include ~= nil and body[1] ~= nil and body[1].t == "CodeBlock" then
    table.insert(blocks, pandoc.Header(1, {pandoc.Str("SYNOPSIS")}))
    table.insert(blocks, pandoc.CodeBlock("#include <" .. include .. ">\n\n" .. body[1].text))
    index = 2
  end
  if body[index] ~= nil and body[index].t ~= "Header" then
    table.insert(blocks, pandoc.Header(1, {pandoc.Str("DESCRIPTION")}))
  end
  for i = index, #body do
    local block = body[i]
    if block.t == "Header" and block.level == 1 then
      block = pandoc.Header(1, {pandoc.Str(pandoc.utils.stringify(block):upper())})
    end
    table.insert(blocks, block)
  end

  local see_also = meta_text(meta, "see_also")
  if see_also ~= nil and see_also ~= "" then
    table.insert(blocks, pandoc.Header(1, {pandoc.Str("SEE"), pandoc.Space(), pandoc.Str("ALSO")}))
    local inlines = {}
    for page in see_also:gmatch("[^,%s]+") do
      if #inlines > 0 then
        table.insert(inlines, pandoc.Str(","))
        table.insert(inlines, pandoc.Space())
      end
      table.insert(inlines, pandoc.Strong({pandoc.Str(page)}))
    end
    table.insert(blocks, pandoc.Para(inlines))
  end

  meta.title = name
  return pandoc.Pandoc(blocks, meta)
end
