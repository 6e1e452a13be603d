/*
 * Builds the descriptor objects the shaders bind. These are three set layouts (frame with eight
 * uniform bindings, type with one, object with three uniforms then four combined image samplers),
 * one pool, the frame set and one set per renderable type, each aimed at its own uniform buffer.
 * It also creates placeholder resources and a pipeline layout over the three set layouts with a
 * fragment push-constant range. The constructor creates these in a fixed order and, if any step
 * throws, calls release before rethrowing; the destructor calls the same release.
 * ObjectDescriptorWrites then gives out write templates for sets allocated with ObjectLayout,
 * every binding aimed at a placeholder.
 */
#include "rendering/vulkan/VulkanShaderResources.h"

#include "rendering/vulkan/VulkanCheck.h"
#include "rendering/vulkan/VulkanContext.h"

namespace Viewport {

namespace {

// Short aliases for the stage flags and descriptor types used in the layout lists and writes
// below.
constexpr VkShaderStageFlags VertexStage = VK_SHADER_STAGE_VERTEX_BIT;
constexpr VkShaderStageFlags FragmentStage = VK_SHADER_STAGE_FRAGMENT_BIT;
constexpr VkDescriptorType Uniform = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
constexpr VkDescriptorType Sampler = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;

}  // namespace

// Value-initialisation zeroes both arrays; stepping i*5 sets indices 0, 5, 10 and 15, the diagonal
// of a 4x4 matrix stored as 16 floats, so model and normal both come out as identity.
TransformBlock IdentityTransformBlock() {
    TransformBlock block{};
    for (int i = 0; i < 4; ++i) {
        block.model[i * 5] = 1.0f;
        block.normal[i * 5] = 1.0f;
    }
    return block;
}

VulkanShaderResources::VulkanShaderResources() {
    VkDevice device = Context().Device();
    // Any step below may throw (CheckVkResult does on a failed call). A destructor does not run
    // when a constructor throws, so the catch calls release itself on the partly built object and
    // rethrows the same exception.
    try {
        // Eight uniform bindings, matching the eight frameUniforms written below; each binding is
        // visible only to the stages listed in its entry.
        frameLayout = CreateDescriptorSetLayout({{Uniform, 1, FragmentStage},
                                                 {Uniform, 1, FragmentStage},
                                                 {Uniform, 1, VertexStage},
                                                 {Uniform, 1, VertexStage | FragmentStage},
                                                 {Uniform, 1, VertexStage | FragmentStage},
                                                 {Uniform, 1, VertexStage | FragmentStage},
                                                 {Uniform, 1, FragmentStage},
                                                 {Uniform, 1, VertexStage | FragmentStage}});
        // One uniform per renderable type, read by both stages.
        typeLayout = CreateDescriptorSetLayout({{Uniform, 1, VertexStage | FragmentStage}});
        // Bindings 0 to 2 are uniforms and 3 to 6 samplers, the split ObjectDescriptorWrites
        // relies on with its binding < 3 test; seven entries, as ObjectBindingCount says.
        objectLayout = CreateDescriptorSetLayout({{Uniform, 1, VertexStage},
                                                  {Uniform, 1, FragmentStage},
                                                  {Uniform, 1, FragmentStage},
                                                  {Sampler, 1, FragmentStage},
                                                  {Sampler, 1, FragmentStage},
                                                  {Sampler, 1, FragmentStage},
                                                  {Sampler, 1, FragmentStage}});
        // The frame set and every type set below are allocated from this pool, so its capacities
        // bound those allocations.
        pool = CreateDescriptorPool(17, 0, 10);

        std::vector<VkWriteDescriptorSet> writes;
        // Sized up front for both batches and never resized, because each write keeps a pointer
        // into it and a reallocation would leave those pointers dangling before
        // vkUpdateDescriptorSets reads them. Frame writes use entries 0 to 7, type writes 8
        // onward.
        std::vector<VkDescriptorBufferInfo> infos(8 + RenderableTypeCount);
        // Binding n gets a buffer of FrameBlockSizes[n] bytes, so each buffer fits the block its
        // binding expects.
        for (uint32_t binding = 0; binding < 8; ++binding) {
            frameUniforms[binding] =
                std::make_unique<VulkanUniformBufferResource>(FrameBlockSizes[binding]);
        }
        // A single set with the frame layout; [0] takes it from the returned vector.
        frameSet = AllocateDescriptorSets(pool, 1, {frameLayout})[0];
        for (uint32_t binding = 0; binding < 8; ++binding) {
            infos[binding] = frameUniforms[binding]->BufferInfo();
            VkWriteDescriptorSet write{};
            write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            write.dstSet = frameSet;
            write.dstBinding = binding;
            write.descriptorCount = 1;
            write.descriptorType = Uniform;
            write.pBufferInfo = &infos[binding];
            writes.push_back(write);
        }
        // One update for all eight bindings; the buffer infos are read during this call.
        vkUpdateDescriptorSets(device, static_cast<uint32_t>(writes.size()), writes.data(), 0,
                               nullptr);

        // The writes vector is reused for the type sets; clearing drops the frame writes already
        // applied.
        writes.clear();
        for (uint32_t type = 0; type < RenderableTypeCount; ++type) {
            // Each type buffer is written here once with its own row of TypeModeTable, and nothing
            // in this file writes it again.
            typeUniforms[type] = std::make_unique<VulkanUniformBufferResource>(sizeof(TypeModes));
            typeUniforms[type]->Write(&TypeModeTable[type]);
        }
        // AllocateDescriptorSets takes one layout per set, so the type layout is repeated
        // RenderableTypeCount times.
        const std::vector<VkDescriptorSetLayout> typeLayouts(RenderableTypeCount, typeLayout);
        const std::vector<VkDescriptorSet> sets =
            AllocateDescriptorSets(pool, RenderableTypeCount, typeLayouts);
        for (uint32_t type = 0; type < RenderableTypeCount; ++type) {
            typeSets[type] = sets[type];
            // Offset by 8 past the frame infos so these entries never overwrite the ones the frame
            // writes pointed at.
            infos[8 + type] = typeUniforms[type]->BufferInfo();
            VkWriteDescriptorSet write{};
            write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            write.dstSet = typeSets[type];
            // Every type set holds its single uniform at binding 0.
            write.dstBinding = 0;
            write.descriptorCount = 1;
            write.descriptorType = Uniform;
            write.pBufferInfo = &infos[8 + type];
            writes.push_back(write);
        }
        vkUpdateDescriptorSets(device, static_cast<uint32_t>(writes.size()), writes.data(), 0,
                               nullptr);

        // Placeholders fill object bindings a renderable does not supply: a one-byte zeroed
        // uniform buffer, a 1x1 R8_UINT label image holding 255 with nearest filtering, and a 1x1
        // all-zero sRGB colour image with linear filtering.
        placeholderBuffer = std::make_unique<VulkanUniformBufferResource>(1);
        const uint8_t zero = 0;
        placeholderBuffer->Write(&zero);
        placeholderLabels = std::make_unique<VulkanTextureCombinedImageSamplerResource>(
            ImageExtent{1, 1, 1}, VK_FORMAT_R8_UINT, VK_FILTER_NEAREST, VK_FILTER_NEAREST, 1);
        const uint8_t air = 255;
        placeholderLabels->Image().Upload(&air);
        placeholderColors = std::make_unique<VulkanTextureCombinedImageSamplerResource>(
            ImageExtent{1, 1, 1}, VK_FORMAT_R8G8B8A8_SRGB, VK_FILTER_LINEAR, VK_FILTER_LINEAR, 1);
        const uint8_t transparent[4] = {0, 0, 0, 0};
        placeholderColors->Image().Upload(transparent);
        // Kept as members because ObjectDescriptorWrites returns writes that point at them.
        placeholderBufferInfo = placeholderBuffer->BufferInfo();
        placeholderLabelInfo = placeholderLabels->ImageInfo();
        placeholderColorInfo = placeholderColors->ImageInfo();

        // The order fixes the set numbers shaders use: frame is set 0, type set 1, object set 2.
        const std::array<VkDescriptorSetLayout, 3> layouts = {frameLayout, typeLayout,
                                                              objectLayout};
        // Only the fragment stage sees the push constants, sizeof(ObjectPushConstants) bytes from
        // offset 0.
        VkPushConstantRange range{FragmentStage, 0, sizeof(ObjectPushConstants)};
        VkPipelineLayoutCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        info.setLayoutCount = static_cast<uint32_t>(layouts.size());
        info.pSetLayouts = layouts.data();
        info.pushConstantRangeCount = 1;
        info.pPushConstantRanges = &range;
        CheckVkResult(vkCreatePipelineLayout(device, &info, nullptr, &pipelineLayout),
                      "Failed to create pipeline layout.");
    } catch (...) {
        release();
        throw;
    }
}

// Destruction runs the same release as a failed construction.
VulkanShaderResources::~VulkanShaderResources() { release(); }

// Tears down in reverse of creation: the pipeline layout, the placeholder and uniform resources,
// then the pool, whose destruction frees the frame and type sets allocated from it, and the set
// layouts last. Handles are set back to VK_NULL_HANDLE afterwards, so the pipeline layout check
// skips a second destroy.
void VulkanShaderResources::release() {
    if (pipelineLayout != VK_NULL_HANDLE) {
        vkDestroyPipelineLayout(Context().Device(), pipelineLayout, nullptr);
        pipelineLayout = VK_NULL_HANDLE;
    }
    placeholderColors.reset();
    placeholderLabels.reset();
    placeholderBuffer.reset();
    for (auto& uniform : typeUniforms) uniform.reset();
    for (auto& uniform : frameUniforms) uniform.reset();
    DestroyDescriptorPool(pool);
    pool = VK_NULL_HANDLE;
    DestroyDescriptorSetLayout(objectLayout);
    DestroyDescriptorSetLayout(typeLayout);
    DestroyDescriptorSetLayout(frameLayout);
    objectLayout = typeLayout = frameLayout = VK_NULL_HANDLE;
}

// Fills one write per object binding for set. Bindings 0 to 2 point at the shared zero-buffer
// info, binding 3 at the label image and 4 to 6 at the colour image. The pointers refer to members
// of this object, so the writes are only usable while it and its placeholders live.
std::array<VkWriteDescriptorSet, ObjectBindingCount> VulkanShaderResources::ObjectDescriptorWrites(
    VkDescriptorSet set) const {
    std::array<VkWriteDescriptorSet, ObjectBindingCount> writes{};
    for (uint32_t binding = 0; binding < ObjectBindingCount; ++binding) {
        VkWriteDescriptorSet& write = writes[binding];
        write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        write.dstSet = set;
        write.dstBinding = binding;
        write.descriptorCount = 1;
        if (binding < 3) {
            write.descriptorType = Uniform;
            write.pBufferInfo = &placeholderBufferInfo;
        } else {
            write.descriptorType = Sampler;
            // Binding 3 is the only sampler that gets the R8_UINT label placeholder; the other
            // three get the sRGB colour placeholder.
            write.pImageInfo = binding == 3 ? &placeholderLabelInfo : &placeholderColorInfo;
        }
    }
    return writes;
}

}  // namespace Viewport
